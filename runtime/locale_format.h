#pragma once

#include <string>

namespace pellorin {

// The user's locale's digit-group separator as UTF-8, or a comma where it has none.
std::string localeGroupSeparator();

}  // namespace pellorin
