// Which entries named like pictures are a picture's companions, passed over,
// and which are for the decoder to take or refuse; how the passed over are
// said; and that the manual lists a picture's extensions as halve knows them.

#include "batch/companions.h"
#include "picture/file_kind.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct companion_case {
    std::string name;
    std::string bytes;
    const char *kind; // as one is named; nullptr: no companion
};

const std::string darktable_sidecar =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 4.4.0-Exiv2\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:darktable=\"http://darktable.sf.net/\"/>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n";
const std::string apple_double = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + "Mac OS X";
const std::string jpeg_start = "\xFF\xD8\xFF\xE0";

TEST(Companions, TellsCompanionsFromPicturesByTheLastExtensionAndTheContent)
{
    const std::vector<companion_case> cases = {
        {"IMG_0001.JPG.xmp", darktable_sidecar, "XMP sidecar"},
        // Lightroom's begin with the packet's root, behind a byte order mark.
        {"scan.jpeg.XMP", "\xEF\xBB\xBF<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>",
         "XMP sidecar"},
        {"IMG_0002.JPG.pp3", "[Version]\nAppVersion=5.8\nVersion=346\n", "RawTherapee profile"},
        {"IMG_0003.jpg.pp3", "not a profile at all\n", "companion file"},
        {"IMG_0004.jpg.txt", "Sunset, shot from the pier.\n", "companion file"},
        {"IMG_0005.jpg.txt", "", "companion file"},
        // No extension after the picture's is one too.
        {"holiday.jpg_backup", "a note", "companion file"},
        // Any XML that is no XMP packet is only a companion.
        {"IMG_0006.jpg.xml", "<?xml version=\"1.0\"?>\n<album/>", "companion file"},
        {"._IMG_0007.JPG", apple_double, "AppleDouble file"},
        {"._IMG_0008.JPG.xmp", apple_double, "AppleDouble file"},
        // A picture under a companion's name is for the decoder, damaged or
        // not, ours or another's.
        {"IMG_0009.jpg.xmp", jpeg_start, nullptr},
        {"IMG_0010.jpg.bak", "GIF89a\x03\x00\x05\x00", nullptr},
        {"IMG_0011.jpg.tmp", "<svg width=\"3\" height=\"5\"/>", nullptr},
        // A picture's last extension leaves it to the decoder, whatever it holds.
        {"photo.jpg", "<!DOCTYPE html>\n<html></html>\n", nullptr},
        {"photo.jpg", darktable_sidecar, nullptr},
        {"IMG_0012.jpg.png", "Sunset.\n", nullptr},
        {"IMG_0013.jpg.GIF", "<html></html>", nullptr},
        {"IMG_0014.jpg.tiff", "", nullptr},
        // Only AppleDouble's signature makes a "._" name a companion.
        {"._IMG_0015.JPG", jpeg_start, nullptr},
        {"._IMG_0016.JPG", "<html></html>", nullptr},
        {"IMG_0017.JPG", apple_double, nullptr},
    };
    for (const companion_case &c : cases) {
        SCOPED_TRACE(c.name + " holding " + c.bytes.substr(0, 12));
        const companion *kind = companion_of(c.name, c.bytes);
        if (c.kind == nullptr) {
            EXPECT_EQ(kind, nullptr) << kind->one;
        } else {
            ASSERT_NE(kind, nullptr);
            EXPECT_STREQ(kind->one, c.kind);
        }
    }
}

// One line a kind, in the table's order, with the first names as lines show
// them, and a count that agrees with its noun.
TEST(Companions, SaysEachKindPassedOverInOneLine)
{
    passed_over_companions companions;
    for (const char *name :
         {"IMG_0001.JPG.xmp", "IMG_0002.JPG.xmp", "new\nline.jpg.xmp", "IMG_0004.JPG.xmp"})
        note_companion(companions, companion_table[1], name);
    note_companion(companions, companion_table[0], "._IMG_0001.JPG");
    for (const char *name : {"a.jpg.txt", "b.jpg.txt", "c.jpg.txt"})
        note_companion(companions, companion_table[3], name);

    EXPECT_STREQ(companion_table[1].one, "XMP sidecar");
    EXPECT_EQ(passed_over_line(companion_table[1], companions.kinds[1]),
              "source: passed over 4 XMP sidecars, not pictures (IMG_0001.JPG.xmp, "
              "IMG_0002.JPG.xmp, 'new'$'\\n''line.jpg.xmp', ...)");
    EXPECT_EQ(passed_over_line(companion_table[0], companions.kinds[0]),
              "source: passed over 1 AppleDouble file, not a picture (._IMG_0001.JPG)");
    EXPECT_EQ(passed_over_line(companion_table[3], companions.kinds[3]),
              "source: passed over 3 companion files, not pictures (a.jpg.txt, b.jpg.txt, "
              "c.jpg.txt)");
    EXPECT_EQ(companions.kinds[2].count, 0u);
    // However many there are, a kind holds only the names its line shows.
    for (int i = 0; i < 1000; ++i)
        note_companion(companions, companion_table[1], "IMG.jpg.xmp");
    EXPECT_EQ(companions.kinds[1].count, 1004u);
    EXPECT_EQ(companions.kinds[1].first_names.size(), 3u);

    for (std::size_t place = 0; place < companion_kinds; ++place)
        EXPECT_EQ(companion_table[place].place, place);
}

struct content_kind_case {
    std::string bytes;
    bool picture;
};

TEST(Companions, KnowsPicturesOfEveryKindTheDecoderNames)
{
    const std::vector<content_kind_case> cases = {
        {jpeg_start, true},
        {"\x89PNG\r\n\x1A\n", true},
        {"GIF87a", true},
        {std::string("II*\0", 4), true},
        {"BM\x36\x00", true},
        {std::string("\0\0\0\x1C"
                     "ftypheic",
                     12),
         true},
        {"P5\n3 5\n255\n", true},
        {"<?xml version=\"1.0\"?>\n<svg/>", true},
        {"%PDF-1.7\n", false},
        {std::string("PK\x03\x04", 4), false},
        {"\x7F"
         "ELF\x02",
         false},
        {"<!doctype html><html/>", false},
        {darktable_sidecar, false},
        {"[Version]\nAppVersion=5.8\n", false},
        {apple_double, false},
        {"", false},
    };
    for (const content_kind_case &c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 12));
        EXPECT_EQ(is_picture_of_some_kind(c.bytes), c.picture);
    }
}

// The manual's list of a picture's extensions, where it says which names are
// companions, is the list halve goes by.
TEST(Companions, TheManualListsEveryPictureExtension)
{
    std::ifstream manual(HALVE_MANUAL);
    ASSERT_TRUE(manual) << HALVE_MANUAL;
    std::stringstream text;
    text << manual.rdbuf();
    const std::string page = text.str();
    const std::string start =
        "A picture's extensions are those of the kinds the refusal below names:\n";
    const std::size_t from = page.find(start);
    ASSERT_NE(from, std::string::npos);
    const std::size_t to = page.find("case aside.", from);
    ASSERT_NE(to, std::string::npos);
    std::vector<std::string> listed;
    const std::string list = page.substr(from + start.size(), to - from - start.size());
    const std::regex entry(R"(^\.BR? (\w+)( ,)?$)", std::regex::multiline);
    for (auto it = std::sregex_iterator(list.begin(), list.end(), entry);
         it != std::sregex_iterator(); ++it)
        listed.push_back((*it)[1]);
    EXPECT_EQ(listed, picture_extensions()) << list;
}

} // namespace
