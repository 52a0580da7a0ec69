// The copied command line: every word as bash reads it back, and the whole
// line pasted into bash in a pseudo-terminal as a terminal pastes it.

#include "pipeline/document.h"
#include "pipeline/pipeline.h"
#include "pngwrite.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using pipeline::Document;
using pipeline::SaveKind;
using testsupport::Bytes;
using testsupport::TempDir;

namespace {

std::string textOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A command's standard output; its status in `status`.
std::string outputOf(const std::string& command, const TempDir& scratch, int& status)
{
    // Output goes to the scratch folder, where it cannot turn up in a listing of the folder under
    // test. Each call overwrites the last one's files. The path enters the shell line unquoted, so
    // it must hold no blanks or shell characters.
    const std::string out = scratch.path(".out");
    status = std::system((command + " >" + out + " 2>" + scratch.path(".err")).c_str());
    return textOf(testsupport::readFile(out));
}

// The name goes into the shell line as it is, so pass plain command names only.
bool commandExists(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The bytes a terminal or a line editor acts on, or that show as nothing:
// C0, DEL, C1 and the bidirectional controls, as UTF-8.
bool holdsControls(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // Past the end the next bytes read as 0, which fits none of the ranges below, so a
        // sequence cut short is not reported.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        // C2 80 to C2 9F encode U+0080 to U+009F. The lead byte is checked too, since the same
        // second bytes occur inside ordinary letters.
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F)
            return true;
        // U+200E and U+200F, then U+202A to U+202E. The zero-width space and the line separator
        // are not looked for here; their exact quoting is pinned in wordCases.
        if (byte == 0xE2 && next == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)))
            return true;
        // The isolates, U+2066 to U+2069.
        if (byte == 0xE2 && next == 0x81 && third >= 0xA6 && third <= 0xA9)
            return true;
    }
    return false;
}

// `word` is the raw argument and `quoted` the exact text shellWord must give for it.
struct WordCase {
    const char* name;
    std::string word;
    std::string quoted;
};

// Plain words stay bare. Others are put in single quotes, with the escaped bytes in $'...' pieces
// between; bash joins touching pieces into one word. Some literals are split, as in "\x9B" "201~",
// because a hex escape would otherwise swallow the digits after it.
const WordCase wordCases[] = {
    {"Plain", "photo-2.kgs", "photo-2.kgs"},
    {"Option", "--square", "--square"},
    {"OptionWithItsValue", "--output=-rf.kgs", "--output=-rf.kgs"},
    {"Empty", "", "''"},
    {"Blank", "my photo.png", "'my photo.png'"},
    {"SingleQuote", "it's.png", "'it'$'\\'''s.png'"},
    {"ShellSyntax", "$(touch x) `touch y`; !! *.png", "'$(touch x) `touch y`; !! *.png'"},
    {"CtrlU", "\x15touch PWNED1 #.png", "$'\\x15''touch PWNED1 #.png'"},
    {"EndOfBracketedPaste", "\x1B[201~\x15touch PWNED2 #.png", "$'\\x1b''[201~'$'\\x15''touch PWNED2 #.png'"},
    {"LineEnd", "a\nb.png", "'a'$'\\x0a''b.png'"},
    {"CarriageReturnAndTab", "a\r\tb", "'a'$'\\x0d\\x09''b'"},
    {"Delete", "a\x7F", "'a'$'\\x7f'"},
    {"C1ControlSequenceIntroducer", "a\xC2\x9B" "201~", "'a'$'\\xc2\\x9b''201~'"},
    {"RightToLeftOverride", "photo\xE2\x80\xAEgnp.exe", "'photo'$'\\xe2\\x80\\xae''gnp.exe'"},
    {"LeftToRightIsolate", "\xE2\x81\xA6x", "$'\\xe2\\x81\\xa6''x'"},
    {"RightToLeftMark", "x\xE2\x80\x8F", "'x'$'\\xe2\\x80\\x8f'"},
    {"ZeroWidthSpace", "a\xE2\x80\x8B" "b", "'a'$'\\xe2\\x80\\x8b''b'"},
    {"LineSeparator", "a\xE2\x80\xA8", "'a'$'\\xe2\\x80\\xa8'"},
    {"NotUtf8", "x\xFF\xC3.png", "'x'$'\\xff\\xc3''.png'"},
    {"LettersOfOtherScriptsStay", "\xC5\xA0" "arka \xCE\xA3 \xF0\x9F\x93\xB7.png",
     "'\xC5\xA0" "arka \xCE\xA3 \xF0\x9F\x93\xB7.png'"},
};

} // namespace

TEST(ShellWord, EscapesWhatATerminalActsOnAndBashReadsEveryWordBack)
{
    std::vector<std::string> words;
    for (const WordCase& c : wordCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pipeline::shellWord(c.word), c.quoted);
        EXPECT_FALSE(holdsControls(pipeline::shellWord(c.word)));
        words.push_back(c.word);
    }
    // Skipped only after the exact comparisons, which therefore run without bash too.
    if (!commandExists("bash"))
        GTEST_SKIP() << "no bash to read the words back";
    const TempDir scratch;
    int status = 0;
    // printf repeats its format for each argument, so every word comes back with a NUL after it.
    // No argument can contain a NUL, which keeps words with line ends, and the empty word, apart.
    std::string script = "printf '%s\\0' " + pipeline::shellCommand(words);
    testsupport::writeFile(scratch.path("script"), Bytes(script.begin(), script.end()));
    const std::string read = outputOf("bash --norc " + scratch.path("script"), scratch, status);
    ASSERT_EQ(status, 0);
    std::vector<std::string> back;
    // Cuts at each NUL; two in a row give an empty word. Text after the last NUL would not be
    // collected.
    for (std::size_t start = 0, end; (end = read.find('\0', start)) != std::string::npos; start = end + 1)
        back.push_back(read.substr(start, end - start));
    EXPECT_EQ(back, words);
}

#ifdef SHADEPORT_CONVERT

namespace {

// Pastes `text` into bash in a pseudo-terminal with bracketed paste on and
// off; the first word of every command each paste ran, as the script says.
std::string pasted(const std::string& text, const std::string& folder, const TempDir& scratch)
{
    // The text travels in a file, so the shell that starts the script never interprets it.
    testsupport::writeFile(scratch.path("pasted"), Bytes(text.begin(), text.end()));
    const std::string bin = std::filesystem::path(SHADEPORT_CONVERT).parent_path().string();
    int status = 0;
    // The script's path is joined to the literals at compile time, so the macro must be a string
    // literal.
    const std::string said = outputOf("python3 " SHADEPORT_PASTE_IN_BASH " --bin " + bin + " --folder " + folder + " "
                                          + scratch.path("pasted"),
                                      scratch, status);
    EXPECT_EQ(status, 0) << textOf(testsupport::readFile(scratch.path(".err")));
    return said;
}

void skipWithoutAPseudoTerminal()
{
    if (!commandExists("bash") || !commandExists("python3"))
        GTEST_SKIP() << "pasting needs bash and python3";
}

// Directory order is unspecified, hence the sort. Hidden files are listed as well.
std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Colour type 0 is plain grayscale, with one sample per pixel. The samples vary, so the converted
// picture is not a single flat level.
Bytes smallPng()
{
    testsupport::PngSpec gray;
    gray.width = gray.height = 24;
    gray.colorType = 0;
    for (std::uint32_t i = 0; i < 24 * 24; ++i)
        gray.samples.push_back(static_cast<std::uint16_t>(i * 7 % 256));
    return testsupport::buildPng(gray);
}

} // namespace

// Before: a name's control characters went into the command raw, and no
// "--" stood before the picture: pasted, `<Ctrl-U>touch PWNED1 #.png` ran
// touch, and `--calibration-picture=victim.bmp` overwrote victim.bmp.
TEST(CopiedCommandLine, PastedIntoBashRunsOnlyTheConverterWhichWritesTheNamedOutput)
{
    skipWithoutAPseudoTerminal();
    // None holds a slash or a NUL, so each is a valid Linux file name. The touch commands in them
    // would leave files that the listing below reveals.
    const std::vector<std::string> names = {
        "\x15touch PWNED1 #.png",
        "\x1B[201~\x15touch PWNED2 #.png",
        "--calibration-picture=victim.bmp",
        "-rf.png",
        "a\nb.png",
        "it's $(touch PWNED3) `touch PWNED4`; !!.png",
        "x\xC2\x9B" "201~\xE2\x80\xAE" "gnp.png",
        "\x7F\x1B]0;title\x07.png",
    };
    for (const std::string& name : names) {
        // The trace shows the printable form, as the raw name would act on the terminal showing
        // the test log.
        SCOPED_TRACE(pipeline::printable(name));
        const TempDir folder, scratch;
        // The name that ends in .bmp needs bitmap content to be opened. The length is checked
        // first because `size() - 4` would wrap for a shorter name.
        const bool bitmap = name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
        if (bitmap)
            testsupport::writeGradientBitmap(folder.path(name), 30, 30);
        else
            testsupport::writeFile(folder.path(name), smallPng());
        testsupport::writeGradientBitmap(folder.path("victim.bmp"), 20, 20);
        // Kept from before the paste, to show afterwards that the converter did not write over
        // this file.
        const Bytes victim = testsupport::readFile(folder.path("victim.bmp"));

        Document document;
        ASSERT_FALSE(document.open(folder.path(name)));
        document.setDeviceName("Pasted");
        // A changed setting that the command has to carry, or its output would not match the
        // picture saved directly.
        ASSERT_FALSE(document.change("contrast", "130"));
        // The reference is saved in the scratch folder, so that the pasted command alone can put
        // the output into `folder`.
        document.save(SaveKind::DevicePicture, scratch.path("saved.kgs"));
        const std::string output = pipeline::outputNameFor(name, SaveKind::DevicePicture);
        const std::string command = document.commandText(SaveKind::DevicePicture, output);
        EXPECT_FALSE(holdsControls(command)) << command;

        // One line for each paste mode, bracketed on and off; a second command in either would
        // show up here.
        EXPECT_EQ(pasted(command, folder.dir(), scratch), "on: shadeport-convert\noff: shadeport-convert\n")
            << command;
        // The whole listing is compared, so a stray file fails the test just as a missing output
        // does.
        std::vector<std::string> expected = {name, output, "victim.bmp"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(folder.dir()), expected) << command;
        // Byte for byte the same as the direct save, so the command line reproduces the document's
        // settings.
        EXPECT_EQ(testsupport::readFile(folder.path(output)), testsupport::readFile(scratch.path("saved.kgs")))
            << command;
        EXPECT_EQ(testsupport::readFile(folder.path("victim.bmp")), victim);
    }
}

// The pseudo-terminal shows what a raw control character does, so the
// test above would see it.
TEST(CopiedCommandLine, APasteWithARawControlCharacterRunsWhatItHides)
{
    skipWithoutAPseudoTerminal();
    const TempDir folder, scratch;
    // With bracketed paste on, Ctrl-U is just a character inside the quotes. With it off, Ctrl-U
    // erases the line so far and the rest runs as touch; the # starts a comment that takes in the
    // closing quote.
    EXPECT_EQ(pasted("shadeport-convert -o x.kgs '\x15touch PWNED1 #.png'", folder.dir(), scratch),
              "on: shadeport-convert\noff: touch\n");
    // The file shows that touch really ran and was not merely reported.
    EXPECT_TRUE(testsupport::fileExists(folder.path("PWNED1")));
    // ESC [201~ ends a bracketed paste early, so the Ctrl-U after it acts as if typed and touch
    // runs in both modes.
    EXPECT_EQ(pasted("shadeport-convert -o x.kgs '\x1B[201~\x15touch PWNED2 #.png'", folder.dir(), scratch),
              "on: touch\noff: touch\n");
    EXPECT_TRUE(testsupport::fileExists(folder.path("PWNED2")));
}

#endif
