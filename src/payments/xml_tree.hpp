// XmlTree: the elements of an XML document that bear the local names a
// reader looks up, as one flat list in document order, read with expat.
//
// Only what such a reader needs is kept, and only for elements whose local
// name the caller listed: the first listed child and next listed sibling
// (children whose parent is also listed), the end of the subtree (so the
// listed descendants of element i are exactly the elements i+1 .. end(i)-1),
// the text and one attribute. The text of an element is its first child
// node when that node is character data (CDATA sections and entity
// references merge into it); an element that starts with a child element, a
// comment or a processing instruction has none.
//
// Reading is safe for outside text: a document type declaration is refused
// before its subset is read, so no entity is ever declared or expanded and
// nothing is fetched; the encoding declaration is ignored (the text is
// UTF-8 already); namespace prefixes must be declared. Neither the parser
// nor the lookups recurse, so nesting depth costs memory, never stack, and
// every "first descendant named" lookup is a binary search.
//
// A tree is a plain value; const lookups are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevano::payments {

class XmlTree {
 public:
  using Index = std::uint32_t;
  static constexpr Index npos = 0xffffffffu;
  // The name id of an element whose local name was not listed (never kept).
  static constexpr int kOther = -1;

  // Reads `text`. `names`: the local names the caller looks up (their ids are
  // their positions); `attribute`: the one attribute (without namespace)
  // kept for those elements. nullopt for text that is not well-formed XML
  // (namespaces included) or that has a document type declaration.
  static std::optional<XmlTree> parse(std::string_view text,
                                      std::span<const std::string_view> names,
                                      std::string_view attribute);

  std::size_t size() const { return nodes_.size(); }
  int name(Index i) const { return nodes_[i].name; }
  Index end(Index i) const { return nodes_[i].end; }
  Index first_child(Index i) const { return nodes_[i].first_child; }
  Index next_sibling(Index i) const { return nodes_[i].next_sibling; }

  // The element's text (listed names only).
  std::optional<std::string_view> text(Index i) const;
  // The kept attribute's value (listed names only).
  std::optional<std::string_view> attribute(Index i) const;

  // Every element with the name id, in document order.
  std::span<const Index> all(int name) const;
  // The elements with the name id inside element i, in document order.
  std::span<const Index> descendants(Index i, int name) const;
  // The first of them, or npos.
  Index first_descendant(Index i, int name) const;
  // The first child of i with the name id, or npos.
  Index first_child_named(Index i, int name) const;

 private:
  friend struct XmlTreeBuilder;

  struct Node {
    Index end = npos;
    Index first_child = npos;
    Index next_sibling = npos;
    std::uint32_t text_at = 0;
    std::uint32_t text_size = 0;
    std::uint32_t attribute_at = 0;
    std::uint32_t attribute_size = 0;
    int name = kOther;
    bool has_text = false;
    bool has_attribute = false;
  };

  std::vector<Node> nodes_;
  std::string texts_;
  std::vector<std::vector<Index>> by_name_;
};

}  // namespace brevano::payments
