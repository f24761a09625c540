// Which entries named like pictures are a picture's companions, passed over,
// and which are for the decoder to take or refuse.

#include "batch/companions.h"
#include "picture/picture_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct companion_case {
    std::string name;
    std::string bytes;
    const char *kind; // nullptr: no companion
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
        {"IMG_0001.JPG.xmp", darktable_sidecar, "an XMP sidecar"},
        // Lightroom's begin with the packet's root, behind a byte order mark.
        {"scan.jpeg.XMP", "\xEF\xBB\xBF<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>",
         "an XMP sidecar"},
        {"IMG_0002.JPG.pp3", "[Version]\nAppVersion=5.8\nVersion=346\n", "a RawTherapee profile"},
        {"IMG_0003.jpg.pp3", "not a profile at all\n", "a companion file"},
        {"IMG_0004.jpg.txt", "Sunset, shot from the pier.\n", "a companion file"},
        {"IMG_0005.jpg.txt", "", "a companion file"},
        // No extension after the picture's is one too.
        {"holiday.jpg_backup", "a note", "a companion file"},
        // Any XML that is no XMP packet is only a companion.
        {"IMG_0006.jpg.xml", "<?xml version=\"1.0\"?>\n<album/>", "a companion file"},
        {"._IMG_0007.JPG", apple_double, "an AppleDouble file"},
        {"._IMG_0008.JPG.xmp", apple_double, "an AppleDouble file"},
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
        const char *kind = companion_kind(c.name, c.bytes);
        if (c.kind == nullptr)
            EXPECT_EQ(kind, nullptr) << kind;
        else
            EXPECT_STREQ(kind, c.kind);
    }
}

TEST(Companions, SaysWhatIsPassedOverAndWhy)
{
    held_lines lines;
    hold_passed_over(lines, "source/IMG_0001.JPG.xmp", "an XMP sidecar");
    hold_passed_over(lines, "source/new\nline.jpg.txt", "a companion file");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].on_stderr);
    EXPECT_EQ(lines[0].text, "source/IMG_0001.JPG.xmp: passed over: an XMP sidecar, not a picture");
    EXPECT_EQ(lines[1].text,
              "'source/new'$'\\n''line.jpg.txt': passed over: a companion file, not a picture");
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

} // namespace
