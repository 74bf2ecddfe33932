#include "app/foundation/YVXMLNode.h"

#include "app/logging/YVLog.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <climits>
#include <mutex>

namespace {

// No network, no entity expansion (external entities could read local files), and no messages on standard
// error: a document that does not parse is reported by the caller.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

void initParser()
{
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

void ignoreXPathError(void* /*context*/, xmlErrorPtr /*error*/) {}

struct XPathContextFree
{
    void operator()(xmlXPathContext* context) const { xmlXPathFreeContext(context); }
};
struct XPathObjectFree
{
    void operator()(xmlXPathObject* object) const { xmlXPathFreeObject(object); }
};

} // namespace

std::optional<YVXMLNode> YVXMLNode::nodeWithXMLString(std::string_view xml)
{
    initParser();
    if (xml.size() > INT_MAX)
        return std::nullopt;
    std::shared_ptr<xmlDoc> document(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kParseOptions), xmlFreeDoc);
    if (!document) {
        YVLogWarn(YVLogCategoryApiResult, "XML of {} bytes does not parse", xml.size());
        return std::nullopt;
    }
    xmlNode* root = xmlDocGetRootElement(document.get());
    if (root == nullptr)
        return std::nullopt;
    return YVXMLNode(std::move(document), root);
}

std::optional<YVXMLNode> YVXMLNode::nodeForXPath(std::string_view path) const
{
    std::unique_ptr<xmlXPathContext, XPathContextFree> context(xmlXPathNewContext(document_.get()));
    if (!context)
        return std::nullopt;
    context->node = node_;
    context->error = ignoreXPathError;
    const std::string expression(path);
    std::unique_ptr<xmlXPathObject, XPathObjectFree> result(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()));
    if (!result || result->type != XPATH_NODESET || xmlXPathNodeSetIsEmpty(result->nodesetval))
        return std::nullopt;
    const xmlNodeSet* nodes = result->nodesetval;
    xmlNode* last = nodes->nodeTab[nodes->nodeNr - 1];
    // Namespace nodes of a set are copies that go with the set; the set's other nodes are the document's.
    if (last == nullptr || last->type == XML_NAMESPACE_DECL)
        return std::nullopt;
    return YVXMLNode(document_, last);
}

std::string YVXMLNode::name() const
{
    return node_->name != nullptr ? reinterpret_cast<const char*>(node_->name) : "";
}

std::string YVXMLNode::stringValue() const
{
    xmlChar* content = xmlNodeGetContent(node_);
    if (content == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}
