#include "modules/kefra/routes/classification_routes.h"

#include "modules/kefra/services/fiscal/fiscal_vocabulary.h"

namespace norvane::kefra {

namespace {

// The CRUD routes shared by categories and projects.
void add_tag_routes(web::RouteGroup& group, const std::string& path, const std::string& name,
                    TagVocabulary& tags) {
  group.get(path, name + "_list", [&tags, name](web::Request&) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& tag : tags.list())
      list.push_back(tag.to_json_with_count());
    nlohmann::ordered_json answer;
    answer[name] = list;
    return web::Response::json_ordered(answer);
  });
  group.post(path, name + "_create", [&tags](web::Request& request) {
    return web::Response::json_ordered(tags.create(request.json()).to_json(), 201);
  });
  group.patch(path + "/<int:id>", name + "_update", [&tags](web::Request& request) {
    return web::Response::json_ordered(
        tags.update(request.path_int("id"), request.json()).to_json());
  });
  group.del(path + "/<int:id>", name + "_delete", [&tags](web::Request& request) {
    tags.remove(request.path_int("id"));
    return web::Response::no_content();
  });
}

nlohmann::ordered_json rule_answer(const CountedRule& rule) {
  nlohmann::ordered_json answer;
  answer["ok"] = true;
  answer["rule"] = rule.to_json();
  return answer;
}

}  // namespace

web::RouteGroup classification_routes(ClassificationServices services) {
  web::RouteGroup group("kefra.categories", "");
  add_tag_routes(group, "/api/categories", "categories", services.categories);
  add_tag_routes(group, "/api/projects", "projects", services.projects);

  Classification& classification = services.classification;
  group.patch("/api/invoice/<int:id>/category", "set_category",
              [&classification](web::Request& request) {
                const nlohmann::json body = request.json();
                const long long id = request.path_int("id");
                const auto category = classification.set_category(
                    id, body.contains("category_id") ? body["category_id"] : nlohmann::json());
                nlohmann::ordered_json answer;
                answer["id"] = id;
                answer["category_id"] = category ? nlohmann::ordered_json(*category) : nullptr;
                return web::Response::json_ordered(answer);
              });
  group.patch("/api/invoice/<int:id>/fiscal", "set_fiscal",
              [&classification](web::Request& request) {
                return web::Response::json_ordered(
                    classification.set_fiscal(request.path_int("id"), request.json()).to_json());
              });
  group.get("/api/fiscal/unassigned-count", "fiscal_unassigned_count",
            [&classification](web::Request&) {
              return web::Response::json({{"count", classification.unassigned_count()}});
            });
  group.get("/api/fiscal/vocabularies", "fiscal_vocabularies",
            [](web::Request&) { return web::Response::json_ordered(fiscal_vocabularies_json()); });
  return group;
}

web::RouteGroup exclusion_rule_routes(ExclusionRules& rules) {
  web::RouteGroup group("kefra.exclusion_rules", "/api/exclusion-rules");
  group.get("", "list", [&rules](web::Request&) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& rule : rules.list())
      list.push_back(rule.to_json());
    nlohmann::ordered_json answer;
    answer["rules"] = list;
    return web::Response::json_ordered(answer);
  });
  group.get("/summary", "summary", [&rules](web::Request&) {
    return web::Response::json_ordered(rules.apply_to_all().to_json());
  });
  group.post("", "create", [&rules](web::Request& request) {
    return web::Response::json_ordered(rule_answer(rules.create(request.json())), 201);
  });
  group.patch("/<int:id>", "update", [&rules](web::Request& request) {
    return web::Response::json_ordered(
        rule_answer(rules.update(request.path_int("id"), request.json())));
  });
  group.del("/<int:id>", "delete", [&rules](web::Request& request) {
    rules.remove(request.path_int("id"));
    return web::Response::json({{"ok", true}});
  });
  return group;
}

}  // namespace norvane::kefra
