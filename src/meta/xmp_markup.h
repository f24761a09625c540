#ifndef HALVE_META_XMP_MARKUP_H
#define HALVE_META_XMP_MARKUP_H

#include <expat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>

// What the XMP edits read of the markup Expat reports: the parser's owner,
// the parts of the names it gives, and where an attribute's value stands
// in a start tag.

// The owner of an Expat parser.
struct parser_deleter {
    void operator()(XML_Parser parser) const
    {
        XML_ParserFree(parser);
    }
};
using parser_ptr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, parser_deleter>;

// The encoding Expat is told to read a packet in, once it is UTF-8.
constexpr char utf8_name[] = "UTF-8";

// Expat joins a namespace, a local name and a prefix with this.
constexpr char name_separator = '|';

// The parts of an expanded name: its namespace (empty for none), its local
// name and its prefix (empty for none).
struct expanded_name {
    std::string space, local, prefix;
};

expanded_name split_name(const char *name);

// The name as the markup spells it.
std::string qualified_name(const char *name);

// Where an attribute's value stands between its quotes in the start tag
// from at to end, by the attribute's name as spelt, and where the white
// space before its name starts (the attribute, from there to its closing
// quote, can be taken out and leave the tag well-formed); the tag is one
// Expat has read as well-formed, so its names, quotes and values follow
// the grammar of one.
struct attribute_place {
    bool found = false;
    std::size_t at = 0;
    std::size_t size = 0;
    std::size_t spaced_at = 0;
};

attribute_place value_place(const std::string &packet, std::size_t at, std::size_t end,
                            const std::string &wanted);

// text without the XML white space at its ends.
std::string trimmed(const std::string &text);

// The start of an element together with the white space before it on its
// line, so that taking it out leaves no blank line.
std::size_t with_leading_space(const std::string &packet, std::size_t at);

#endif
