#include "net/OnvifXml.h"

#include "platform/Text.h"

#include <cstring>

std::string_view LocalName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon != nullptr ? std::string_view(colon + 1) : std::string_view(name);
}

pugi::xml_node ChildNamed(pugi::xml_node parent, std::string_view name) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && LocalName(child.name()) == name) {
            return child;
        }
    }
    return {};
}

pugi::xml_node FindNamed(pugi::xml_node root, std::string_view name) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element && LocalName(node.name()) == name) {
            return node;
        }
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node != root && !node.next_sibling()) {
            node = node.parent();
        }
        if (node == root) {
            break;
        }
        node = node.next_sibling();
    }
    return {};
}

std::string CleanText(std::string_view text, size_t max) {
    std::string clean(text);
    for (char& c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return CutText(Trim(clean), max);
}

std::string NodeText(pugi::xml_node node, size_t max) {
    return CleanText(node.text().get(), max);
}

bool ParseEnvelope(const std::string& text, pugi::xml_document& document, pugi::xml_node& body,
                   std::string& error) {
    // No document type is read, so an answer can neither name outside files nor define
    // entities that expand.
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    if (!parsed) {
        error = std::string(NotOnvifAnswer) + parsed.description() + " at byte " +
                std::to_string(parsed.offset);
        return false;
    }
    const pugi::xml_node envelope = document.document_element();
    if (LocalName(envelope.name()) != "Envelope") {
        error = std::string(NotOnvifAnswer) + "no SOAP envelope";
        return false;
    }
    body = ChildNamed(envelope, "Body");
    if (!body) {
        error = std::string(NotOnvifAnswer) + "no SOAP body";
        return false;
    }
    return true;
}
