// One attribute of a model node read as a value of the type the caller expects.
#pragma once

#include <memory>
#include <string>

class Form;

class AttributesHelper {
 public:
  // The attribute's value when its "type" word is `type`, else `default_value`; a mismatch,
  // or a type this reader cannot read, is logged as a warning, never thrown. `name` only names
  // the attribute in those records. Only `int` is defined, read from an "INT" attribute's "int"
  // value truncated toward zero.
  template <typename T>
  static T GetAttribute(const std::shared_ptr<Form>& attribute, const std::string& name,
                        const char* type, T default_value, bool flag);
};

template <>
int AttributesHelper::GetAttribute<int>(const std::shared_ptr<Form>& attribute,
                                        const std::string& name, const char* type,
                                        int default_value, bool flag);
