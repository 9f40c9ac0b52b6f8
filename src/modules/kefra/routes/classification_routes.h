#pragma once

#include "modules/kefra/services/fiscal/classification.h"
#include "modules/kefra/services/rules/exclusion_rules.h"
#include "modules/kefra/services/vocabulary/tag_vocabulary.h"
#include "web/router.h"

namespace norvane::kefra {

struct ClassificationServices {
  TagVocabulary& categories;
  TagVocabulary& projects;
  ExclusionRules& rules;
  Classification& classification;
};

// Directly under /kefra: the category and project vocabularies, a movement's category and
// fiscal classification, the fiscal vocabularies and the unassigned count.
web::RouteGroup classification_routes(ClassificationServices services);
// Directly under /kefra: the exclusion rules with their live counts and the summary.
web::RouteGroup exclusion_rule_routes(ExclusionRules& rules);

}  // namespace norvane::kefra
