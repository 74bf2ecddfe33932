#include "app/foundation/YVXMLNode.h"

#include "app/logging/YVLog.h"
#include "platform/core/LoadedLibrary.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <climits>
#include <optional>

namespace {

// No network, no entity expansion (external entities could read local files), and no messages on standard
// error: a document that does not parse is reported by the caller.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// The XML library is opened on the first document: the programs rarely parse one, and a linked library costs
// every start its loading and pages.
struct XMLCalls
{
    decltype(&xmlInitParser) initParser = nullptr;
    decltype(&xmlReadMemory) readMemory = nullptr;
    decltype(&xmlFreeDoc) freeDoc = nullptr;
    decltype(&xmlDocGetRootElement) rootElement = nullptr;
    decltype(&xmlXPathNewContext) newContext = nullptr;
    decltype(&xmlXPathFreeContext) freeContext = nullptr;
    decltype(&xmlXPathEvalExpression) evalExpression = nullptr;
    decltype(&xmlXPathFreeObject) freeObject = nullptr;
    decltype(&xmlNodeGetContent) nodeContent = nullptr;
    // The library's release of the text it returns (its variable xmlFree).
    xmlFreeFunc* free = nullptr;

    // Found by loadedCalls<XMLCalls>(); none when the library or a call is missing.
    static std::optional<XMLCalls> load()
    {
        static platform::LoadedLibrary library("libxml2.so.2");
        XMLCalls calls;
        if (!library.find("xmlInitParser", calls.initParser) || !library.find("xmlReadMemory", calls.readMemory) ||
            !library.find("xmlFreeDoc", calls.freeDoc) || !library.find("xmlDocGetRootElement", calls.rootElement) ||
            !library.find("xmlXPathNewContext", calls.newContext) ||
            !library.find("xmlXPathFreeContext", calls.freeContext) ||
            !library.find("xmlXPathEvalExpression", calls.evalExpression) ||
            !library.find("xmlXPathFreeObject", calls.freeObject) ||
            !library.find("xmlNodeGetContent", calls.nodeContent) ||
            !library.find("xmlFree", calls.free)) {
            YVLogError(YVLogCategoryApiResult, "the XML library cannot be loaded: {}", library.error());
            return std::nullopt;
        }
        calls.initParser();
        return calls;
    }
};

void ignoreXPathError(void* /*context*/, xmlErrorPtr /*error*/) {}

} // namespace

std::optional<YVXMLNode> YVXMLNode::nodeWithXMLString(std::string_view xml)
{
    const XMLCalls* calls = platform::loadedCalls<XMLCalls>();
    if (calls == nullptr || xml.size() > INT_MAX)
        return std::nullopt;
    std::shared_ptr<xmlDoc> document(
        calls->readMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, kParseOptions), calls->freeDoc);
    if (!document) {
        YVLogWarn(YVLogCategoryApiResult, "XML of {} bytes does not parse", xml.size());
        return std::nullopt;
    }
    xmlNode* root = calls->rootElement(document.get());
    if (root == nullptr)
        return std::nullopt;
    return YVXMLNode(std::move(document), root);
}

std::optional<YVXMLNode> YVXMLNode::nodeForXPath(std::string_view path) const
{
    // A node exists only once the library was loaded.
    const XMLCalls* calls = platform::loadedCalls<XMLCalls>();
    std::unique_ptr<xmlXPathContext, decltype(calls->freeContext)> context(calls->newContext(document_.get()),
                                                                          calls->freeContext);
    if (!context)
        return std::nullopt;
    context->node = node_;
    context->error = ignoreXPathError;
    const std::string expression(path);
    std::unique_ptr<xmlXPathObject, decltype(calls->freeObject)> result(
        calls->evalExpression(reinterpret_cast<const xmlChar*>(expression.c_str()), context.get()),
        calls->freeObject);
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
    const XMLCalls* calls = platform::loadedCalls<XMLCalls>();
    xmlChar* content = calls->nodeContent(node_);
    if (content == nullptr)
        return {};
    std::string text(reinterpret_cast<const char*>(content));
    (*calls->free)(content);
    return text;
}
