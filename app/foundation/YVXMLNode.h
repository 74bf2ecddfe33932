#pragma once

// A node of a parsed XML document; copies share the document, which lives while any of its nodes does.
// Parsing never reads the network or expands entities. Any thread; one node at a time per thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;

class YVXMLNode
{
public:
    // The document element of the text; none when the text is not well-formed XML.
    static std::optional<YVXMLNode> nodeWithXMLString(std::string_view xml);

    // The last node that the XPath expression selects with this node as context; none when it selects no
    // node, gives no node set ("count(//a)") or is not valid XPath.
    std::optional<YVXMLNode> nodeForXPath(std::string_view path) const;

    // The element's or attribute's name ("text" for a text node).
    std::string name() const;
    // The text content of the node and its descendants.
    std::string stringValue() const;

private:
    YVXMLNode(std::shared_ptr<_xmlDoc> document, _xmlNode* node) : document_(std::move(document)), node_(node) {}

    std::shared_ptr<_xmlDoc> document_;
    _xmlNode* node_ = nullptr;
};
