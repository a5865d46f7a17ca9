/*
 * Draws an object's subtree for the tree command, either as text lines with box-drawing characters
 * or as one nested JSON document. Tree parses the line and picks the root with RootNode. Grow then
 * fills a flat vector of Node one level at a time, and each node keeps the indexes of its children
 * in that vector, so nodes[0] is always the root. DrawChildren and NodeJson walk those indexes
 * depth-first from index 0. The vector is only appended to, so stored indexes stay valid.
 */
#include "shell/tree.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <vector>

#include "api/ips_objects.h"
#include "api/server_calls.h"
#include "shell/change_dir.h"
#include "shell/json_output.h"
#include "shell/list.h"
#include "shell/object_argument.h"
#include "shell/object_json.h"
#include "text/arguments.h"
#include "text/colors.h"
#include "text/inert.h"

namespace velmar::shell {

namespace {

using api::IPSObjectType;
using text::ConsoleColor;

// One object of the subtree.
struct Node {
  api::IPSObject record;
  // Set only when the record is a link: the ID the link points at, shown after "->" and written as
  // "target" in JSON.
  std::optional<std::int32_t> linkTarget;
  // Lets NodeJson tell a node with no children apart from one below the depth limit: only expanded
  // nodes get a "children" array.
  bool expanded = false;              // its children were asked for
  std::vector<std::size_t> children;  // indexes into the node list, in listing order
};

// The record of `id` and, for a link, its target.
Node FetchNode(std::int32_t id) {
  Node node{api::IPSObject(api::IPS_GetObject(id)), std::nullopt, false, {}};
  if (node.record.ObjectType() == IPSObjectType::otLink)
    node.linkTarget = api::IPSLink(api::IPS_GetLink(node.record.ID())).Target();
  return node;
}

// The subtree below nodes[0], level by level down to `depth`, each level's requests in flight
// together. An object met a second time (a server whose tree runs in a circle) is left out.
// Stops after the level during which the user interrupted.
void Grow(session::Session& session, std::vector<Node>& nodes, std::int32_t depth) {
  // The root is marked as seen from the start, so a child that points back at the root is skipped.
  std::unordered_set<std::int32_t> seen{nodes[0].record.ID()};
  std::vector<std::size_t> level{0};
  // Depth counts levels below the root: depth 3 fetches children, grandchildren and
  // great-grandchildren. The loop ends early when a level finds nothing new.
  for (std::int32_t d = 0; d < depth && !level.empty(); ++d) {
    struct Wanted {
      std::size_t parent;
      std::int32_t id;
    };
    std::vector<Wanted> wanted;
    for (const std::size_t index : level) {
      nodes[index].expanded = true;
      for (const std::uint16_t id : nodes[index].record.Children()) {
        if (id != 0 && seen.insert(id).second) wanted.push_back({index, id});
      }
    }
    // Each request writes only its own slot, so the results come back in `wanted` order whatever
    // order the requests finish in.
    std::vector<std::optional<Node>> fetched(wanted.size());
    api::RunRequestsTogether(wanted.size(),
                             [&](std::size_t i) { fetched[i] = FetchNode(wanted[i].id); });
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      Node& parent = nodes[wanted[i].parent];
      // A child whose record names another parent is left out, so each object appears only under
      // the parent it reports.
      if (fetched[i]->record.Parent() != parent.record.ID()) continue;
      // The new node's index is the vector's size before the push_back two lines below.
      parent.children.push_back(nodes.size());
      next.push_back(nodes.size());
      nodes.push_back(std::move(*fetched[i]));
    }
    // Sorted only after the whole level is attached. The stable sort keeps server order for
    // entries that ListedBefore ranks equal.
    for (const std::size_t index : level) {
      std::stable_sort(nodes[index].children.begin(), nodes[index].children.end(),
                       [&nodes](std::size_t a, std::size_t b) {
                         return ListedBefore(nodes[a].record, nodes[b].record);
                       });
    }
    level = std::move(next);
    // Reads what the client sent, so that Ctrl+C is seen between levels.
    session.delay(1);
    // Returning here keeps the nodes fetched so far, and Tree still draws or writes them.
    if (session.Interrupted()) return;
  }
}

ConsoleColor TypeColor(IPSObjectType type) {
  switch (type) {
    case IPSObjectType::otInstance:
      return ConsoleColor::ccWhite;
    case IPSObjectType::otVariable:
      return ConsoleColor::ccBlue;
    case IPSObjectType::otScript:
      return ConsoleColor::ccRed;
    default:
      return ConsoleColor::ccNone;
  }
}

std::u16string NodeText(const Node& node) {
  // Inert runs before the colour codes are added, so it never touches those codes.
  std::u16string name = text::Inert(node.record.Name());
  const ConsoleColor color = TypeColor(node.record.ObjectType());
  if (color != ConsoleColor::ccNone) name = text::Colorize(name, color);
  // For example "12345 Lamp", or "23456 Lamp -> 12345" for a link.
  std::u16string line = text::IntToStr(node.record.ID()) + u" " + name;
  if (node.linkTarget) line += u" -> " + text::IntToStr(*node.linkTarget);
  return line;
}

// The lines below `index`, each behind the lead word WriteFormated drops, up to `limit`.
void DrawChildren(const std::vector<Node>& nodes, std::size_t index, const std::u16string& indent,
                  std::vector<std::u16string>& lines, std::size_t limit) {
  const auto& children = nodes[index].children;
  // The limit is checked before each child and again in each recursive call, so `lines` never
  // grows past `limit`.
  for (std::size_t i = 0; i < children.size() && lines.size() < limit; ++i) {
    // For a root with children A and B, where A has a child C, the lines are " ├── A", " │   └──
    // C", " └── B": after the last child the bar is not continued.
    const bool last = i + 1 == children.size();
    lines.push_back(u" " + indent + (last ? u"\u2514\u2500\u2500 " : u"\u251c\u2500\u2500 ") +
                    NodeText(nodes[children[i]]));
    DrawChildren(nodes, children[i], indent + (last ? u"    " : u"\u2502   "), lines, limit);
  }
}

// Recurses through the same child indexes as DrawChildren, but without a line limit.
json::JsonValue NodeJson(const std::vector<Node>& nodes, std::size_t index) {
  const Node& node = nodes[index];
  json::JsonValue object = ObjectJson(node.record);
  if (node.linkTarget) object.PutInt(u"target", *node.linkTarget);
  if (node.expanded) {
    json::JsonValue children = json::JsonValue::MakeArray();
    for (const std::size_t child : node.children) children.AsArray()->Add(NodeJson(nodes, child));
    object.Put(u"children", children);
  }
  return object;
}

// The object the tree starts at: the current category, or what `target` names (a link
// stands for its target); nothing after writing "Object not found: ".
std::optional<Node> RootNode(session::Session& session, const std::u16string& target) {
  if (target.empty()) return FetchNode(session.currentDir);
  const auto id = DestinationID(session, target);
  // DestinationID has already written the message, so nothing is added here.
  if (!id) return std::nullopt;
  Node node = FetchNode(*id);
  // Only one hop is followed. If the target is itself a link, that link becomes the root and is
  // drawn with its own target.
  if (node.linkTarget) return FetchNode(*node.linkTarget);
  return node;
}

}  // namespace

std::variant<TreeOptions, std::u16string> ParseTreeOptions(std::u16string_view commandline) {
  const auto words = ArgumentWords(commandline);
  if (!words) return std::u16string(u"The closing quote is missing.");
  TreeOptions options;
  bool haveTarget = false;
  for (std::size_t i = 0; i < words->size(); ++i) {
    const ArgumentWord& word = (*words)[i];
    // Quoted words never count as options, so a quoted "-json" is taken as the target.
    const std::u16string upper = word.quoted ? std::u16string() : text::UpperCase(word.text);
    if (upper == u"-DEPTH") {
      // `++i` uses up the value word. When -depth is the last word, the value is empty and fails
      // below with "".
      const std::u16string value = i + 1 < words->size() ? (*words)[++i].text : std::u16string();
      const auto depth = text::TryStrToInt(value);
      // For example "-depth 0" and "-depth 51" are refused, while "-depth 50" is accepted.
      if (!depth || *depth < 1 || *depth > kMaxTreeDepth)
        return u"Not a depth from 1 to 50: \"" + value + u"\"";
      options.depth = *depth;
    } else if (upper == u"-JSON") {
      options.json = true;
    } else if (!word.quoted && !word.text.empty() && word.text.front() == u'-' &&
               !IsWholeNumber(word.text)) {
      return u"Unknown option: " + word.text;
    } else if (haveTarget) {
      return u"Unexpected argument: " + word.text;
    } else {
      options.target = word.text;
      haveTarget = true;
    }
  }
  return options;
}

void Tree(session::Session& session, const std::u16string& commandline) {
  auto parsed = ParseTreeOptions(commandline);
  if (const auto* message = std::get_if<std::u16string>(&parsed)) {
    session.Fail(*message);
    return;
  }
  const TreeOptions& options = std::get<TreeOptions>(parsed);
  auto root = RootNode(session, options.target);
  // RootNode has already written why there is no root.
  if (!root) return;
  std::vector<Node> nodes;
  nodes.push_back(std::move(*root));
  Grow(session, nodes, options.depth);
  if (options.json) {
    WriteJson(session, NodeJson(nodes, 0));
    return;
  }
  // The leading blank is the lead word that WriteFormated drops, matching the lines that
  // DrawChildren writes.
  std::vector<std::u16string> lines{u" " + NodeText(nodes[0])};
  DrawChildren(nodes, 0, {}, lines, kMaxTreeLines);
  // Both counts include the root, so the difference is the number of objects not drawn. For
  // example, 6000 nodes with 5000 lines gives "… 1000 more objects not shown".
  if (nodes.size() > lines.size()) {
    lines.push_back(u" \u2026 " +
                    text::IntToStr(static_cast<std::int64_t>(nodes.size() - lines.size())) +
                    u" more objects not shown");
  }
  session.WriteFormated(lines);
}

}  // namespace velmar::shell
