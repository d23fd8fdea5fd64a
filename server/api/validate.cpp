#include "api/validate.h"

namespace api {

std::vector<fieldRules> validationFields(const cashAddCsRequest& r) {
  return {{"address", "required", &r.Address},
          {"user", "required", &r.User},
          {"password", "required", &r.Password}};
}

common::Error validator::Struct(const std::vector<fieldRules>& fields) const {
  for (const fieldRules& f : fields) {
    std::string_view rules = f.Rules;
    while (!rules.empty()) {
      const size_t comma = rules.find(',');
      const std::string_view rule = rules.substr(0, comma);
      rules = comma == std::string_view::npos ? std::string_view() : rules.substr(comma + 1);
      if (rule != "required") {
        return common::Error::New("validation: unknown rule '" + std::string(rule) + "'");
      }
      if (f.Value->empty()) {
        return common::Error::New("validation: field '" + std::string(f.Name) +
                                  "' failed on the 'required' rule");
      }
    }
  }
  return {};
}

}  // namespace api
