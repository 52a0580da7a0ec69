// Makes the manual pages and the bash completion at build time from the
// texts the programs print themselves, so that neither can drift from
// --help: shadeport-convert(1) and the completion from the converter's
// help text (made from the option table), shadeport(1) from the desktop
// program's --help output.
//
//   shadeport-docgen convert-man VERSION DATE OUTPUT
//   shadeport-docgen program-man HELP-FILE VERSION DATE OUTPUT
//   shadeport-docgen completion OUTPUT

#include "converter.h"
#include "pipeline/formats.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The help text's layout: a section title at the margin; in OPTIONS an
// option line indented by 4 ("-c, --contrast N") and its description by 8;
// in EXAMPLES a command indented by 4 and what it does by 8; elsewhere
// paragraphs indented by 4 and parted by blank lines.
struct Section {
    // The margin line as it stands; convertMan and findSection compare it by exact text, so a
    // renamed title in the help text takes another branch or is not found.
    std::string title;
    std::vector<std::string> lines; // without the indent of 4
};

// Starts a new section at each line whose first character is not a space; lines before the first
// title are dropped. The cut of four columns leaves "-c, --contrast N" at column 0 while its
// description, indented by 8, keeps four spaces. writeOptions, writeExamples and completion tell
// the two kinds of line apart by that.
std::vector<Section> sections(const std::string& text)
{
    std::vector<Section> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // An empty line is no title: it goes to the other branch and is stored as an empty string,
        // which writeParagraphs needs as the gap between paragraphs.
        if (!line.empty() && line[0] != ' ')
            result.push_back({line, {}});
        else if (!result.empty())
            result.back().lines.push_back(line.size() >= 4 ? line.substr(4) : std::string());
    }
    // Cuts trailing blank lines from the last section; blank lines that end earlier sections stay,
    // and the writers skip them.
    while (!result.empty() && !result.back().lines.empty() && result.back().lines.back().empty())
        result.back().lines.pop_back();
    return result;
}

// The result points into `all`, so it holds only while that vector lives unchanged. The first
// section of that title wins, and nullptr means there is none.
const Section* findSection(const std::vector<Section>& all, const std::string& title)
{
    for (const Section& section : all)
        if (section.title == title)
            return &section;
    return nullptr;
}

bool startsWith(const std::string& text, const std::string& start)
{
    // compare() shortens the count to what the text holds, so a text shorter than `start` compares
    // unequal instead of throwing.
    return text.compare(0, start.size(), start) == 0;
}

// A line of nothing but spaces gives an empty string, which writeParagraphs takes as a blank line.
// Tabs are not cut.
std::string trimmedLeft(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Text for roff: backslashes escaped, a line never taken for a request, and
// the hyphens of options and commands as minus signs (so that they can be
// copied into a shell).
std::string roff(const std::string& text, bool commandLine = false)
{
    // wordStart says that the next character begins a word; inOption lasts from a hyphen at a
    // word's start to the next space, opening bracket, bar or quote. So "use --no-fit, well-known"
    // gives "use \-\-no\-fit, well-known": the hyphen inside the option is escaped, the one in
    // plain prose is not. With commandLine set, each hyphen is escaped.
    std::string result;
    bool wordStart = true;
    bool inOption = false;
    for (const char c : text) {
        if (c == ' ' || c == '(' || c == '[' || c == '|' || c == '"' || c == '\'') {
            wordStart = true;
            inOption = false;
        } else {
            if (c == '-' && (wordStart || commandLine))
                inOption = true;
            wordStart = false;
        }
        // A backslash becomes \e, which prints one, since roff would read a bare one as the start
        // of an escape. Text that already holds roff escapes must therefore not pass through here.
        if (c == '\\')
            result += "\\e";
        else if (c == '-' && (inOption || commandLine))
            result += "\\-";
        else
            result += c;
    }
    // \& prints nothing but moves the dot or apostrophe off the first column, where roff looks for
    // requests; without it the line would vanish from the page.
    if (!result.empty() && (result[0] == '.' || result[0] == '\''))
        result.insert(0, "\\&");
    return result;
}

// An option line: "-c, --contrast N" becomes bold flags and an italic
// value, each alternative of "fs|atkinson" in bold.
std::string roffOptionLine(const std::string& line)
{
    // Words are told apart by their look: a leading hyphen makes a flag, a bar inside makes a list
    // of choices, and the rest is a placeholder. Runs of spaces in the line shrink to one.
    std::string result;
    std::istringstream words(line);
    std::string word;
    bool first = true;
    while (words >> word) {
        if (!first)
            result += ' ';
        first = false;
        std::string comma;
        // The comma is taken off first and put back after the closing \fR, so that it is not set
        // in bold with the flag.
        if (!word.empty() && word.back() == ',') {
            comma = ",";
            word.pop_back();
        }
        if (word[0] == '-') {
            result += "\\fB" + roff(word, true) + "\\fR";
        } else if (word.find('|') != std::string::npos) {
            std::string alternatives;
            std::size_t start = 0;
            for (;;) {
                // For "fs|atkinson" the first round has start 0 and bar 2 and takes "fs"; the
                // second has start 3 and no bar. npos - start is then still longer than what is
                // left, so substr takes the whole rest and the loop ends.
                const std::size_t bar = word.find('|', start);
                alternatives += "\\fB" + roff(word.substr(start, bar - start), true) + "\\fR";
                if (bar == std::string::npos)
                    break;
                alternatives += "|\\:"; // a line may break after a bar
                start = bar + 1;
            }
            result += alternatives;
        } else {
            result += "\\fI" + roff(word) + "\\fR";
        }
        result += comma;
    }
    return result;
}

// "name [OPTIONS] INPUT...": the name in bold, what the user gives in
// italics, the brackets and dots as they are.
std::string roffSynopsis(const std::string& line)
{
    std::string result;
    std::istringstream words(line);
    std::string word;
    bool first = true;
    while (words >> word) {
        if (first) {
            result += "\\fB" + roff(word, true) + "\\fR";
            first = false;
            continue;
        }
        // Splits the word into opening brackets, core and closing marks: "[OPTIONS]" has start 1
        // and end 7, "INPUT..." has start 0, end 4 and the tail "...". Both serve as indexes, so a
        // word must hold some character besides brackets and dots.
        const std::size_t start = word.find_first_not_of('[');
        const std::size_t end = word.find_last_not_of("].");
        result += ' ' + word.substr(0, start);
        // An option inside brackets, such as "[-o", gets the same bold as in the OPTIONS section;
        // other cores are placeholders and become italic.
        if (word[start] == '-')
            result += roffOptionLine(word.substr(start, end + 1 - start));
        else
            result += "\\fI" + roff(word.substr(start, end + 1 - start)) + "\\fR";
        result += word.substr(end + 1);
    }
    return result;
}

void writeParagraphs(std::ostream& out, const std::vector<std::string>& lines)
{
    // True while text lines belong to a paragraph already begun, so .PP is written once before its
    // first line and several blank lines in a row make no empty paragraphs.
    bool paragraphOpen = false;
    for (const std::string& line : lines) {
        if (trimmedLeft(line).empty()) {
            paragraphOpen = false;
            continue;
        }
        if (!paragraphOpen)
            out << ".PP\n";
        paragraphOpen = true;
        out << roff(trimmedLeft(line)) << '\n';
    }
}

// Relies on sections() having cut four columns: a hyphen at column 0 begins a new entry, and the
// lines after it are its text. .TP takes the very next output line as the tag, so nothing may be
// written between the two.
void writeOptions(std::ostream& out, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        if (line[0] == '-')
            out << ".TP\n" << roffOptionLine(line) << '\n';
        else
            out << roff(trimmedLeft(line)) << '\n';
    }
}

void writeExamples(std::ostream& out, const std::vector<std::string>& lines)
{
    // True while an .RS is open, so that each one gets its .RE: before the next command, or after
    // the loop for the last example. A command with two lines of description gives .PP, the
    // command, .RS, both lines, .RE.
    bool described = false;
    for (const std::string& line : lines) {
        if (line.empty())
            continue;
        if (line[0] != ' ') {
            if (described)
                out << ".RE\n";
            described = false;
            out << ".PP\n\\fB" << roff(line, true) << "\\fR\n";
        } else {
            if (!described)
                out << ".RS\n";
            described = true;
            out << roff(trimmedLeft(line)) << '\n';
        }
    }
    if (described)
        out << ".RE\n";
}

void writeTitle(std::ostream& out, const std::string& name, const std::string& version, const std::string& date)
{
    std::string upper = name;
    // toupper is defined for unsigned char values and EOF, so a char that may be negative is
    // converted first.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The first line is a roff comment, which does not show on the page. .TH must come before the
    // first .SH, so both page builders call this before writing a section.
    out << ".\\\" Made by shadeport-docgen from the program's own --help text.\n"
        << ".TH " << roff(upper, true) << " 1 \"" << date << "\" \"Shadeport for PV " << version
        << "\" \"User Commands\"\n";
}

// The section the two manual pages share: what a settings file holds.
void writeSettingsFile(std::ostream& out)
{
    // The literals here are roff source already, with their minus signs and fonts written by hand,
    // so they are not passed through roff(), which would print the escapes as text.
    out << ".SH SETTINGS FILE\n"
        << "A settings file holds conversion settings as lines \\fIkey\\fB=\\fIvalue\\fR. "
           "The desktop program writes one with Save settings... and reads one with Load settings...; "
           "the converter reads one with \\fB\\-\\-settings\\fR. Blank lines and lines starting with "
           "\\fB#\\fR or \\fB;\\fR are ignored, and a key left out keeps its default. A file with an "
           "unknown, repeated or out-of-range key is refused with a message naming the line and the key. "
           "The keys, in the order the desktop program writes them:\n";
    // From the table the converter's options are made of, so a key cannot
    // be left out here.
    for (const pipeline::ConversionOption& option : pipeline::conversionOptions()) {
        // An option without a key has no line in a settings file.
        if (option.key.empty())
            continue;
        // The method's "none" is dithering=off in the file.
        const bool method = option.key == "method";
        // Three cases: the method lists its names, an option without a placeholder is a switch and
        // takes on or off, and the others show the placeholder of their flag.
        const std::string value = method ? pipeline::ditherMethodNames("|", false)
                                         : option.placeholder.empty() ? "on|off" : option.placeholder;
        // A long list of names may break after any "|".
        std::string breakable;
        // The break points go in after roff() has run, since it would turn the backslash of \:
        // into \e and print it. "on|off" becomes "on|\:off".
        for (const char c : roff(value))
            breakable += c == '|' ? std::string("|\\:") : std::string(1, c);
        out << ".TP\n\\fB" << roff(option.key) << "\\fR=\\fI" << breakable << "\\fR\n";
        // The sentence depends on how the command line says the key. A switch stands for a single
        // value, so its text names that value: key k with switchValue "off" and flag "no-k" reads
        // "k=off is --no-k".
        if (method)
            out << "As \\fB" << roff("--" + option.flag, true) << "\\fR; its \\fBnone\\fR is \\fBdithering=off\\fR.\n";
        else if (option.flag.empty())
            out << "No option of the converter says it.\n";
        else if (option.placeholder.empty())
            out << roff(option.key + "=" + option.switchValue) << " is \\fB" << roff("--" + option.flag, true)
                << "\\fR.\n";
        else
            out << "As \\fB" << roff("--" + option.flag, true) << "\\fR.\n";
    }
}

// Keeps the order of the help text and picks a writer by title. A title not named here is written
// as paragraphs, so a new section of prose in --help reaches the page without a change; one laid
// out like OPTIONS needs its own branch.
std::string convertMan(const std::string& version, const std::string& date)
{
    const std::vector<Section> all = sections(converter::helpText());
    std::ostringstream out;
    writeTitle(out, "shadeport-convert", version, date);
    for (const Section& section : all) {
        out << ".SH " << section.title << '\n';
        if (section.title == "NAME") {
            // With no line under NAME, at() throws and main does not catch it, so the run ends
            // before the output file is opened. Each hyphen is escaped because whatis and apropos
            // look for \- between name and description.
            out << roff(trimmedLeft(section.lines.at(0)), true) << '\n';
        } else if (section.title == "SYNOPSIS") {
            // .br keeps each form of the command on a line of its own; roff would otherwise run
            // them together.
            for (const std::string& line : section.lines)
                if (!line.empty())
                    out << roffSynopsis(line) << "\n.br\n";
        } else if (section.title == "OPTIONS") {
            writeOptions(out, section.lines);
        } else if (section.title == "EXAMPLES") {
            writeExamples(out, section.lines);
        } else {
            writeParagraphs(out, section.lines);
        }
    }
    writeSettingsFile(out);
    out << ".SH SEE ALSO\n\\fBshadeport\\fR(1)\n";
    return out.str();
}

// Qt's --help: "Usage: PATH [options] ARGS", the description, "Options:" and
// "Arguments:" with each entry as "  NAMES  TEXT".
struct QtHelp {
    // What follows the program's path, such as "[options] file"; programMan puts the plain name
    // back in front.
    std::string usage;
    std::string description;
    // Names with their value first, then the description joined into one line.
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::pair<std::string, std::string>> arguments;
};

// Reads line by line with `entries` as its state: null until a heading is met, so other lines up
// to there make the description, and afterwards the list that heading chose. A continuation line
// is added to the last entry, and dropped when the list is still empty.
QtHelp parseQtHelp(const std::string& text)
{
    QtHelp help;
    std::istringstream in(text);
    std::string line;
    std::vector<std::pair<std::string, std::string>>* entries = nullptr;
    while (std::getline(in, line)) {
        if (startsWith(line, "Usage: ")) {
            // The search starts at 7, the length of "Usage: ", to skip the path the program was
            // run by. "Usage: ./shadeport [options] file" has the space at 18 and leaves
            // "[options] file".
            const std::size_t space = line.find(' ', 7);
            help.usage = space == std::string::npos ? std::string() : line.substr(space + 1);
        } else if (line == "Options:") {
            entries = &help.options;
        } else if (line == "Arguments:") {
            entries = &help.arguments;
        } else if (line.empty()) {
            continue;
        } else if (!entries) {
            help.description += (help.description.empty() ? "" : "\n") + line;
        } else if (startsWith(line, "  ") && line.find_first_not_of(' ') == 2) {
            // Names end at the first double space, as single spaces occur inside them: "  -h,
            // --help  Displays help" has its gap at 12, giving "-h, --help" and "Displays help".
            // Without a gap the text stays empty.
            const std::size_t gap = line.find("  ", 2);
            const std::string names = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
            entries->push_back({names, gap == std::string::npos ? std::string() : trimmedLeft(line.substr(gap))});
        } else if (!entries->empty()) {
            // a description continued on the next line
            entries->back().second += ' ' + trimmedLeft(line);
        }
    }
    return help;
}

// Usage, description, options and arguments come from the program's output, and the settings keys
// from the option table. The remaining prose is literal text here and has to be changed by hand
// when the program does.
std::string programMan(const std::string& helpOutput, const std::string& version, const std::string& date)
{
    const QtHelp help = parseQtHelp(helpOutput);
    std::ostringstream out;
    writeTitle(out, "shadeport", version, date);
    out << ".SH NAME\nshadeport \\- prepare pictures for the PV in 8 gray levels\n"
        << ".SH SYNOPSIS\n" << roffSynopsis("shadeport " + help.usage) << '\n'
        << ".SH DESCRIPTION\n"
        << roff(help.description) << '\n'
        << ".PP\n"
           "The desktop program opens a picture, shows it stretched to the PV's 160 x 146 pixels beside "
           "its 8-level result, and saves a 4-bit Windows bitmap or a device picture file (.kgs). "
           "Contrast, brightness, the colour weights, the gray of each level and the dithering are "
           "tuned with a live preview; Large view (F2) shows the result as the device will, with the "
           "share of each level. A picture may also be dropped on the window. Pictures are read as "
           "\\fBshadeport\\-convert\\fR(1) reads them, and the same settings give the same bytes.\n"
        << ".SH OPTIONS\n";
    // Option names take the flag and value styling; an argument is a bare name and is italic as a
    // whole.
    for (const auto& [names, text] : help.options)
        out << ".TP\n" << roffOptionLine(names) << '\n' << roff(text) << '\n';
    for (const auto& [name, text] : help.arguments)
        out << ".TP\n\\fI" << roff(name) << "\\fR\n" << roff(text) << '\n';
    out << ".PP\nQt's own options (such as \\fB\\-platform\\fR and \\fB\\-style\\fR) are also taken; "
           "\\fB\\-\\-help\\-all\\fR lists them.\n"
        << ".SH EXIT STATUS\n"
           "0 when the program was closed normally or printed its help or version; 1 for an unknown "
           "option.\n";
    writeSettingsFile(out);
    out << ".SH FILES\n"
        << ".TP\n\\fI~/.config/shadeport/shadeport.ini\\fR\n"
           "The recent files, the folder last used in the file dialogs, the choice for pictures that "
           "are not square, the place of the large view and what the file dialogs remember (their "
           "places, history and view). The conversion settings start at their "
           "defaults on every run; settings files keep them.\n"
        << ".SH EXAMPLES\n"
        << ".PP\n\\fBshadeport photo.jpg\\fR\n.RS\nopens photo.jpg in the desktop program\n.RE\n"
        << ".SH SEE ALSO\n\\fBshadeport\\-convert\\fR(1)\n";
    return out.str();
}

// Gathers flags and their values from the OPTIONS lines, then prints a bash function that tries
// three things in turn: the value of the flag just before the cursor, a flag when the word starts
// with a hyphen, and otherwise folders and pictures.
std::string completion()
{
    const std::vector<Section> all = sections(converter::helpText());
    const Section* options = findSection(all, "OPTIONS");
    std::vector<std::string> flags;
    struct Valued {
        std::string flag;
        // The value as the help text writes it; FILE and PATH ask for completion by file name.
        std::string placeholder;
        std::string choices; // parted by spaces; none for a number or a name
    };
    std::vector<Valued> valued;
    // The conditional yields a temporary vector, which the range-for keeps alive for the whole
    // loop. Without an OPTIONS section the loop does not run.
    for (const std::string& line : options ? options->lines : std::vector<std::string>()) {
        if (line.empty() || line[0] != '-')
            continue;
        std::istringstream words(line);
        std::string word;
        std::vector<std::string> lineFlags;
        std::string value;
        while (words >> word) {
            if (word.back() == ',')
                word.pop_back();
            // The value comes after the flags it belongs to, so the line is read to its end first.
            // "-c, --contrast N" gives the flags -c and --contrast and the value N, and the loop
            // below makes a case for both.
            if (word[0] == '-')
                lineFlags.push_back(word);
            else
                value = word;
        }
        for (const std::string& flag : lineFlags) {
            flags.push_back(flag);
            if (!value.empty()) {
                std::string choices;
                // compgen -W takes words parted by spaces, so "fs|atkinson" becomes "fs atkinson".
                // A value without a bar leaves the choices empty.
                if (value.find('|') != std::string::npos) {
                    choices = value;
                    for (char& c : choices)
                        if (c == '|')
                            c = ' ';
                }
                valued.push_back({flag, value, choices});
            }
        }
    }
    // The extensions of the table of formats: any other name is told by its
    // first bytes, so these are what completion offers.
    std::string extensions;
    // Joined by "|" as the alternatives of one bash case pattern, with the capitals added because
    // such patterns heed case by default. They are matched against what follows a name's last dot,
    // so the suffixes must come without one.
    for (const std::string& extension : pipeline::allPictureSuffixes()) {
        std::string lower = extension, upper = extension;
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        extensions += (extensions.empty() ? "" : "|") + lower + "|" + upper;
    }

    std::ostringstream out;
    out << "# bash completion for shadeport-convert\n"
           "# Made by shadeport-docgen from the converter's --help text.\n"
           "\n"
           "_shadeport_convert()\n"
           "{\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    COMPREPLY=()\n"
           "    case $previous in\n";
    for (const auto& [flag, placeholder, choices] : valued) {
        out << "    " << flag << ")\n";
        // A value that is neither a list nor a file gets an empty branch: the `return` after it
        // then offers nothing, rather than flags or pictures where a number belongs. mapfile takes
        // one name a line, so names with spaces stay whole.
        if (!choices.empty())
            out << "        COMPREPLY=($(compgen -W '" << choices << "' -- \"$cur\"))\n";
        else if (placeholder == "FILE" || placeholder == "PATH")
            out << "        compopt -o filenames 2>/dev/null\n"
                   "        mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n";
        out << "        return\n"
               "        ;;\n";
    }
    out << "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W '";
    for (std::size_t i = 0; i < flags.size(); ++i)
        out << (i ? " " : "") << flags[i];
    // Folders are offered whatever their name, so that the user can go on into them; files must
    // match a suffix. IFS= and read -r keep outer spaces and backslashes of a name.
    out << "' -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    # Inputs: folders and the pictures the converter reads by their name.\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    local name\n"
           "    while IFS= read -r name; do\n"
           "        if [[ -d $name ]]; then\n"
           "            COMPREPLY+=(\"$name\")\n"
           "        else\n"
           "            case ${name##*.} in\n"
           "            "
        << extensions
        << ") COMPREPLY+=(\"$name\") ;;\n"
           "            esac\n"
           "        fi\n"
           "    done < <(compgen -f -- \"$cur\")\n"
           "}\n"
           "complete -F _shadeport_convert shadeport-convert\n";
    return out.str();
}

bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing before the test flushes the buffer, so a disk that fills up on the last bytes is
    // still noticed. A failed open leaves the stream failed too and meets the same test.
    out.close();
    if (!out) {
        std::fprintf(stderr, "shadeport-docgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // A mode needs both its word and its exact number of arguments; otherwise control falls
    // through to the usage text and status 2. Status 1 means that the output could not be written.
    if (arguments.size() == 4 && arguments[0] == "convert-man")
        return writeFile(arguments[3], convertMan(arguments[1], arguments[2])) ? 0 : 1;
    if (arguments.size() == 5 && arguments[0] == "program-man")
        return writeFile(arguments[4], programMan(readFile(arguments[1]), arguments[2], arguments[3])) ? 0 : 1;
    if (arguments.size() == 2 && arguments[0] == "completion")
        return writeFile(arguments[1], completion()) ? 0 : 1;
    std::fputs("usage: shadeport-docgen convert-man VERSION DATE OUTPUT\n"
               "       shadeport-docgen program-man HELP-FILE VERSION DATE OUTPUT\n"
               "       shadeport-docgen completion OUTPUT\n",
               stderr);
    return 2;
}
