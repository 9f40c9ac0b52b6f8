#include "core/db/schema.h"

#include <stdexcept>

namespace norvane::schema {

namespace {

Column make(std::string name, Type type) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  return c;
}

std::string join_columns(const std::vector<std::string>& columns) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ", ";
    // "amount DESC": quote the name, keep the ordering word
    auto space = c.find(' ');
    if (space == std::string::npos) {
      out += db::quote_identifier(c);
    } else {
      out += db::quote_identifier(c.substr(0, space)) + c.substr(space);
    }
  }
  return out;
}

std::string first_column(const std::vector<std::string>& columns) {
  if (columns.empty()) return "";
  return columns.front().substr(0, columns.front().find(' '));
}

}  // namespace

std::string default_literal(const ServerDefault& value, db::Dialect dialect) {
  switch (value.kind) {
    case ServerDefault::Kind::boolean:
      if (dialect == db::Dialect::postgresql) return value.flag ? "TRUE" : "FALSE";
      return value.flag ? "1" : "0";
    case ServerDefault::Kind::integer:
      return std::to_string(value.number);
    case ServerDefault::Kind::text: {
      std::string literal = "'";
      for (char c : value.text) {
        if (c == '\'') literal += '\'';
        literal += c;
      }
      return literal + "'";
    }
    case ServerDefault::Kind::expression:
      break;
  }
  return value.text;
}

Column integer(std::string name) {
  return make(std::move(name), Type::integer);
}
Column big_integer(std::string name) {
  return make(std::move(name), Type::big_integer);
}
Column string(std::string name, int length) {
  Column c = make(std::move(name), Type::string);
  c.length = length;
  return c;
}
Column text(std::string name) {
  return make(std::move(name), Type::text);
}
Column boolean(std::string name) {
  return make(std::move(name), Type::boolean);
}
Column date(std::string name) {
  return make(std::move(name), Type::date);
}
Column date_time(std::string name) {
  return make(std::move(name), Type::date_time);
}
Column numeric(std::string name, int precision, int scale) {
  Column c = make(std::move(name), Type::numeric);
  c.precision = precision;
  c.scale = scale;
  return c;
}
Column real(std::string name) {
  return make(std::move(name), Type::real);
}
Column binary(std::string name) {
  return make(std::move(name), Type::binary);
}
Column json(std::string name) {
  return make(std::move(name), Type::json);
}

const Column* Table::column(const std::string& column_name) const {
  for (const auto& c : columns) {
    if (c.name == column_name) return &c;
  }
  return nullptr;
}

const Column* Table::generated_id() const {
  const Column* id = nullptr;
  for (const auto& c : columns) {
    if (!c.primary_key) continue;
    if (id) return nullptr;
    id = &c;
  }
  if (id && (id->type == Type::integer || id->type == Type::big_integer)) return id;
  return nullptr;
}

std::vector<std::string> Table::column_names() const {
  std::vector<std::string> names;
  for (const auto& c : columns)
    names.push_back(c.name);
  return names;
}

std::vector<Index> Table::all_indexes() const {
  std::vector<Index> out;
  for (const auto& c : columns) {
    if (c.index) out.push_back(Index{"ix_" + name + "_" + c.name, {c.name}, c.unique, ""});
  }
  for (Index index : indexes) {
    if (index.name.empty()) index.name = "ix_" + name + "_" + first_column(index.columns);
    out.push_back(std::move(index));
  }
  return out;
}

std::vector<UniqueConstraint> Table::all_uniques() const {
  std::vector<UniqueConstraint> out;
  for (const auto& c : columns) {
    // A unique column that is also indexed gets a unique index instead of a constraint.
    if (c.unique && !c.index && !c.primary_key) {
      out.push_back(UniqueConstraint{"uq_" + name + "_" + c.name, {c.name}});
    }
  }
  for (UniqueConstraint u : uniques) {
    if (u.name.empty()) u.name = "uq_" + name + "_" + first_column(u.columns);
    out.push_back(std::move(u));
  }
  return out;
}

void Metadata::add(Table table) {
  if (this->table(table.name)) throw std::logic_error("table declared twice: " + table.name);
  tables_.push_back(std::move(table));
}

const Table* Metadata::table(const std::string& name) const {
  for (const auto& t : tables_) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

std::string type_sql(const Column& c, db::Dialect dialect) {
  const bool pg = dialect == db::Dialect::postgresql;
  switch (c.type) {
    case Type::integer:
      return "INTEGER";
    case Type::big_integer:
      return "BIGINT";
    case Type::string:
      return "VARCHAR(" + std::to_string(c.length) + ")";
    case Type::text:
      return "TEXT";
    case Type::boolean:
      return "BOOLEAN";
    case Type::date:
      return "DATE";
    case Type::date_time:
      return pg ? "TIMESTAMP WITHOUT TIME ZONE" : "DATETIME";
    case Type::numeric:
      return "NUMERIC(" + std::to_string(c.precision) + ", " + std::to_string(c.scale) + ")";
    case Type::real:
      return pg ? "DOUBLE PRECISION" : "FLOAT";
    case Type::binary:
      return pg ? "BYTEA" : "BLOB";
    case Type::json:
      return "JSON";
  }
  return "TEXT";
}

std::string create_table_sql(const Table& table, db::Dialect dialect) {
  const bool pg = dialect == db::Dialect::postgresql;
  std::vector<std::string> parts;
  std::vector<std::string> pk_columns;
  bool inline_pk = false;
  const Column* generated = table.generated_id();
  for (const auto& c : table.columns) {
    std::string def = db::quote_identifier(c.name) + " ";
    if (pg && &c == generated) {
      // An identity never hands out a number twice, which also gives AUTOINCREMENT's promise.
      def += type_sql(c, dialect) + " GENERATED BY DEFAULT AS IDENTITY NOT NULL";
      pk_columns.push_back(c.name);
    } else if (c.primary_key && c.autoincrement) {
      // SQLite only honours AUTOINCREMENT on an inline INTEGER PRIMARY KEY.
      def += "INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT";
      inline_pk = true;
    } else {
      // A single INTEGER column under the PRIMARY KEY constraint is SQLite's rowid, so the id
      // is generated there without further words.
      def += type_sql(c, dialect);
      if (!c.nullable || c.primary_key) def += " NOT NULL";
      if (c.primary_key) pk_columns.push_back(c.name);
    }
    if (c.server_default) def += " DEFAULT " + default_literal(*c.server_default, dialect);
    parts.push_back(std::move(def));
  }
  if (!inline_pk && !pk_columns.empty()) {
    parts.push_back("CONSTRAINT " + db::quote_identifier(table.primary_key_name()) +
                    " PRIMARY KEY (" + join_columns(pk_columns) + ")");
  }
  for (const auto& u : table.all_uniques()) {
    parts.push_back("CONSTRAINT " + db::quote_identifier(u.name) + " UNIQUE (" +
                    join_columns(u.columns) + ")");
  }
  for (const auto& check : table.checks) {
    parts.push_back("CONSTRAINT " + db::quote_identifier("ck_" + table.name + "_" + check.name) +
                    " CHECK (" + check.condition + ")");
  }
  for (const auto& c : table.columns) {
    if (!c.foreign_key) continue;
    std::string fk =
        "CONSTRAINT " +
        db::quote_identifier("fk_" + table.name + "_" + c.name + "_" + c.foreign_key->table) +
        " FOREIGN KEY(" + db::quote_identifier(c.name) + ") REFERENCES " +
        db::quote_identifier(c.foreign_key->table) + " (" +
        db::quote_identifier(c.foreign_key->column) + ")";
    if (!c.foreign_key->on_delete.empty()) fk += " ON DELETE " + c.foreign_key->on_delete;
    parts.push_back(std::move(fk));
  }
  std::string sql = "CREATE TABLE IF NOT EXISTS " + db::quote_identifier(table.name) + " (\n  ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) sql += ",\n  ";
    sql += parts[i];
  }
  sql += "\n)";
  return sql;
}

std::string create_index_sql(const Table& table, const Index& index, db::Dialect) {
  std::string sql =
      index.unique ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ";
  sql += db::quote_identifier(index.name) + " ON " + db::quote_identifier(table.name) + " (" +
         join_columns(index.columns) + ")";
  if (!index.where.empty()) sql += " WHERE " + index.where;
  return sql;
}

void create_all(db::Connection& conn, const Metadata& metadata) {
  for (const auto& table : metadata.tables()) {
    conn.exec(create_table_sql(table, conn.dialect()));
    for (const auto& index : table.all_indexes()) {
      conn.exec(create_index_sql(table, index, conn.dialect()));
    }
  }
}

}  // namespace norvane::schema
