/*
 * Returns the default texts shared by Relation's member initialisers and its JSON field list.
 */
#include "relations/relation.hpp"

namespace brevano::relations {

std::string default_country() {
  return "NL";
}
std::string default_segment() {
  return "zakelijk";
}

}  // namespace brevano::relations
