/*
 * Turns the callbacks of one expat run into a flat list of nodes plus a sorted index list for each
 * listed name, and answers lookups from those lists. The callbacks share one XmlTreeBuilder, whose
 * stack of open elements tells them which node to link to, give text or close. Nodes refer to each
 * other and to the shared text string by position, so growing either container breaks no link. A
 * node is appended at its start tag and its range is closed at its end tag, which makes a subtree
 * one contiguous range.
 */
#include "payments/xml_tree.hpp"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace brevano::payments {

namespace {

// Separates the namespace URI from the local name in expat's names. A
// character XML 1.0 never allows, so it cannot occur in a URI.
constexpr char kNamespaceSeparator = '\x01';

// A name in a namespace arrives as the URI, the separator and the local name; one without a
// namespace has no separator and is returned whole.
std::string_view local_name(const XML_Char* name) {
  const std::string_view full(name);
  const auto separator = full.rfind(kNamespaceSeparator);
  return separator == std::string_view::npos ? full : full.substr(separator + 1);
}

}  // namespace

// The expat callbacks, building the tree as the elements start and end.
struct XmlTreeBuilder {
  // Where the first child node of an open element stands.
  enum class FirstChild { None, Text, Other };
  // One entry for each open element, listed or not. `node` is npos for an unlisted one;
  // `last_child` is the latest listed child, kept so that the next one can be linked without
  // walking the sibling chain.
  struct Open {
    XmlTree::Index node;
    XmlTree::Index last_child = XmlTree::npos;
    FirstChild first = FirstChild::None;
  };

  XmlTree tree;
  std::span<const std::string_view> names;
  std::string_view attribute;
  std::vector<Open> open;
  XML_Parser parser = nullptr;
  bool refused = false;

  // The first match wins, so a name listed twice gets the lower id and the list of the higher one
  // stays empty.
  int name_id(std::string_view local) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == local) return static_cast<int>(i);
    }
    return XmlTree::kOther;
  }

  static void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& self = *static_cast<XmlTreeBuilder*>(data);
    if (self.refused) return;
    const int id = self.name_id(local_name(name));
    XmlTree::Index parent = XmlTree::npos;
    if (!self.open.empty()) {
      // Done before the name is tested, because an unlisted child ends its parent's text too: in
      // <a>1<b/>2</a> the text of a is "1" whether or not b is listed.
      self.open.back().first = FirstChild::Other;
      parent = self.open.back().node;
    }
    // Elements of other names are only counted for their parents' texts:
    // most of a statement, and no lookup ever asks for them.
    if (id == XmlTree::kOther) {
      // The entry is still needed: on_end pops one for each end tag, and without it would close
      // the parent too early.
      self.open.push_back({XmlTree::npos});
      return;
    }
    const auto index = static_cast<XmlTree::Index>(self.tree.nodes_.size());
    XmlTree::Node node;
    node.name = id;
    // An element directly under an unlisted parent gets no parent or sibling link. It is still
    // found by name, and inside the range of any listed ancestor further up.
    if (parent != XmlTree::npos) {
      auto& open_parent = self.open.back();
      if (open_parent.last_child == XmlTree::npos) {
        self.tree.nodes_[parent].first_child = index;
      } else {
        self.tree.nodes_[open_parent.last_child].next_sibling = index;
      }
      open_parent.last_child = index;
    }
    // The array alternates names and values and ends with a null. An attribute in a namespace
    // carries its URI in the name, so it does not equal the plain name sought.
    for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
      if (std::string_view(a[0]) != self.attribute) continue;
      const std::string_view value(a[1]);
      node.attribute_at = static_cast<std::uint32_t>(self.tree.texts_.size());
      node.attribute_size = static_cast<std::uint32_t>(value.size());
      node.has_attribute = true;
      self.tree.texts_.append(value);
      break;
    }
    // Indices only grow, so each list is sorted as it is built; the binary searches in descendants
    // depend on that.
    self.tree.by_name_[static_cast<std::size_t>(id)].push_back(index);
    self.tree.nodes_.push_back(node);
    self.open.push_back({index});
  }

  static void on_end(void* data, const XML_Char*) {
    auto& self = *static_cast<XmlTreeBuilder*>(data);
    if (self.refused || self.open.empty()) return;
    // The end is one past the last listed node inside the element. A leaf at index 4 closes when
    // the list holds 5 nodes, so its end is 5 and its range of descendants is empty.
    if (const auto node = self.open.back().node; node != XmlTree::npos) {
      self.tree.nodes_[node].end = static_cast<XmlTree::Index>(self.tree.nodes_.size());
    }
    self.open.pop_back();
  }

  // Expat may deliver one run of text in several calls. The first call fixes where the text
  // starts, and later ones extend it until another kind of child node sets FirstChild::Other.
  static void on_text(void* data, const XML_Char* text, int length) {
    auto& self = *static_cast<XmlTreeBuilder*>(data);
    if (self.refused || self.open.empty()) return;
    auto& current = self.open.back();
    if (current.first == FirstChild::Other) return;
    if (current.first == FirstChild::None) {
      current.first = FirstChild::Text;
      if (current.node == XmlTree::npos) return;
      auto& node = self.tree.nodes_[current.node];
      node.has_text = true;
      node.text_at = static_cast<std::uint32_t>(self.tree.texts_.size());
    }
    if (current.node == XmlTree::npos) return;
    // While this run is open no other text is appended, so it ends the
    // arena.
    self.tree.texts_.append(text, static_cast<std::size_t>(length));
    self.tree.nodes_[current.node].text_size += static_cast<std::uint32_t>(length);
  }

  // Ends a text run or rules one out: <a>12<!-- c -->34</a> keeps "12", while <a><!-- c -->34</a>
  // has no text. Comments outside the root element find the stack empty and change nothing.
  static void on_comment(void* data, const XML_Char*) {
    auto& self = *static_cast<XmlTreeBuilder*>(data);
    if (!self.open.empty()) self.open.back().first = FirstChild::Other;
  }

  static void on_instruction(void* data, const XML_Char*, const XML_Char*) {
    on_comment(data, nullptr);
  }

  // Stopping without the option to resume makes XML_Parse report an error. Expat may still deliver
  // some callbacks after the stop, and `refused` keeps the element and text handlers from acting
  // on them.
  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& self = *static_cast<XmlTreeBuilder*>(data);
    self.refused = true;
    XML_StopParser(self.parser, XML_FALSE);
  }
};

std::optional<XmlTree> XmlTree::parse(std::string_view text,
                                      std::span<const std::string_view> names,
                                      std::string_view attribute) {
  // The texts arena is indexed with 32 bits.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() / 2) return std::nullopt;
  // "UTF-8" here overrides whatever the document's declaration says.
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS("UTF-8", kNamespaceSeparator), &XML_ParserFree);
  if (!parser) return std::nullopt;

  XmlTreeBuilder builder;
  builder.names = names;
  builder.attribute = attribute;
  builder.parser = parser.get();
  // One list per name id, made up front because on_start indexes by id without a bounds check.
  builder.tree.by_name_.resize(names.size());
  // Most elements have a start and an end tag: about one allocation
  // instead of a doubling series over a large statement.
  builder.tree.nodes_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')) /
                              2);
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), &XmlTreeBuilder::on_start, &XmlTreeBuilder::on_end);
  XML_SetCharacterDataHandler(parser.get(), &XmlTreeBuilder::on_text);
  XML_SetCommentHandler(parser.get(), &XmlTreeBuilder::on_comment);
  XML_SetProcessingInstructionHandler(parser.get(), &XmlTreeBuilder::on_instruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), &XmlTreeBuilder::on_doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  // XML_Parse takes its length as an int, so the text goes in pieces of 1 MiB; 2.5 MiB takes three
  // calls, with only the third marked as last.
  constexpr std::size_t kChunk = 1 << 20;
  std::size_t at = 0;
  // The body runs at least once, so an empty text also gets its final call, which expat rejects
  // because there is no root element.
  do {
    const std::size_t size = std::min(kChunk, text.size() - at);
    const bool last = at + size == text.size();
    if (XML_Parse(parser.get(), text.data() + at, static_cast<int>(size),
                  last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      return std::nullopt;
    }
    at += size;
  } while (at < text.size());
  if (builder.refused) return std::nullopt;
  return std::move(builder.tree);
}

// The view points into the tree's own string and must not outlive it or be kept across a move of
// the tree. The index is not checked here, so test a lookup's result for npos first.
std::optional<std::string_view> XmlTree::text(Index i) const {
  const auto& node = nodes_[i];
  if (!node.has_text) return std::nullopt;
  return std::string_view(texts_).substr(node.text_at, node.text_size);
}

// An attribute that is present but empty gives an empty view, not nullopt.
std::optional<std::string_view> XmlTree::attribute(Index i) const {
  const auto& node = nodes_[i];
  if (!node.has_attribute) return std::nullopt;
  return std::string_view(texts_).substr(node.attribute_at, node.attribute_size);
}

std::span<const XmlTree::Index> XmlTree::all(int name) const {
  if (name < 0 || static_cast<std::size_t>(name) >= by_name_.size()) return {};
  return by_name_[static_cast<std::size_t>(name)];
}

// Takes the part of the sorted name list that lies strictly after i and before its end. With the
// list 2, 5, 7, 9, i = 5 and an end of 9, the result is just 7; upper_bound is what leaves out i
// itself.
std::span<const XmlTree::Index> XmlTree::descendants(Index i, int name) const {
  const auto list = all(name);
  const auto first = std::upper_bound(list.begin(), list.end(), i);
  const auto last = std::lower_bound(first, list.end(), nodes_[i].end);
  return list.subspan(static_cast<std::size_t>(first - list.begin()),
                      static_cast<std::size_t>(last - first));
}

XmlTree::Index XmlTree::first_descendant(Index i, int name) const {
  const auto found = descendants(i, name);
  return found.empty() ? npos : found.front();
}

// Follows the sibling links, so the cost grows with the number of listed children; deeper
// descendants are not considered.
XmlTree::Index XmlTree::first_child_named(Index i, int name) const {
  for (Index child = nodes_[i].first_child; child != npos; child = nodes_[child].next_sibling) {
    if (nodes_[child].name == name) return child;
  }
  return npos;
}

}  // namespace brevano::payments
