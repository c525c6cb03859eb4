#pragma once
// Turns the elements of a <RegisterDescription> (through any nesting of <Group>) into nodes of a map.
namespace ZvGenICam {

class LinkContext;
class XmlElement;

// Creates every node of the description; pointers are resolved later by the node map. Throws
// InvalidArgumentException for a node without a name, a node defined twice or a bad element value.
void loadNodes(const XmlElement& root, LinkContext& context);

} // namespace ZvGenICam
