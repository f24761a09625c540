// What a file named like a picture holds decides what the tool says of it:
// a file that begins as a JPEG or a PNG does and fails is damaged; any other
// is no JPEG or PNG picture, named where its beginning tells.

#include "fixtures.h"

#include <gtest/gtest.h>

namespace {

using Content = working_folder_test;

struct content_case {
    std::string name;
    std::string bytes;
    std::string reason; // after "skipped: "
};

TEST_F(Content, NamesWhatIsNoPictureAndCallsOnlyAJpegOrAPngDamaged)
{
    const std::string not_ours = "not a JPEG or PNG picture";
    std::string tga(40, '\x01');
    tga += std::string("TRUEVISION-XFILE.") + '\0';
    const std::vector<content_case> cases = {
        {"page.jpg", "<!DOCTYPE html>\n<html><body>a photo</body></html>\n",
         not_ours + " (it is an HTML page)"},
        {"bare_page.jpg", "\xEF\xBB\xBF  \n<HTML>\n<p>hello</p>",
         not_ours + " (it is an HTML page)"},
        {"paper.jpg", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", not_ours + " (it is a PDF)"},
        {"drawing.jpg",
         "<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<svg "
         "xmlns=\"http://www.w3.org/2000/svg\"/>",
         not_ours + " (it is an SVG)"},
        {"bare_drawing.jpg", "<svg width=\"3\" height=\"5\"></svg>", not_ours + " (it is an SVG)"},
        {"feed.jpg", "<?xml version=\"1.0\"?>\n<rss/>", not_ours + " (it is an XML document)"},
        {"archive.jpg", std::string("PK\x03\x04\x14\0\0\0", 8) + "photo.jpg",
         not_ours + " (it is a ZIP)"},
        {"packed.jpg", std::string("\x1F\x8B\x08\0\0\0\0\0", 8), not_ours + " (it is a gzip)"},
        {"netpbm.jpg", "P6\n3 5\n255\n" + std::string(45, '\x7F'), not_ours + " (it is a PPM)"},
        {"targa.jpg", tga, not_ours + " (it is a TGA)"},
        {"phone.jpg",
         std::string("\0\0\0\x1C"
                     "ftypavif\0\0\0\0",
                     16),
         not_ours + " (it is an AVIF)"},
        {"notes.jpg", "Photos to sort: beach, harbour.\n", not_ours},
        {"cut.jpg", "\xFF\xD8", "damaged JPEG: Premature end of JPEG file"},
        {"transferred.jpg", "\x89PNG\n\x1A\n" + std::string(32, '\0'),
         "damaged PNG: PNG file corrupted by ASCII conversion"},
    };
    for (const content_case &c : cases)
        write_file(source(c.name), c.bytes);

    const run_result result = run();

    EXPECT_EQ(result.status, 1);
    names expected;
    for (const content_case &c : cases)
        expected.insert("halve: source/" + c.name + ": skipped: " + c.reason);
    EXPECT_EQ(our_diagnostics_of(result.err), expected);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(names_in(work / "output"), names{});
}

} // namespace
