#ifndef PIPELINE_DOCUMENT_H
#define PIPELINE_DOCUMENT_H

// The picture being prepared, as the desktop program and the page hold it:
// the open file, how it was made square, the conversion settings, the
// device file name, and the result with its level counts, under a revision
// that changes with each of them. Both shells change it only through these
// calls and draw only from it, so that the screen, a save, the settings
// file and the copied command line are made from one state: a save writes
// the bytes `shadeport-convert` writes with the document's settings text,
// and with its command line.
//
// A change is taken whole or not at all. A refused value never enters; the
// refusal comes back as a value (the key, the value as given, the reason)
// and the caller keeps what the user typed, so that it can be corrected.

#include "kgraph/gsbitmap.h"
#include "kgraph/tones.h"
#include "pipeline/levels.h"
#include "pipeline/options.h"
#include "pipeline/pipeline.h"
#include "platform/replacefile.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pipeline {

// A value refused: the settings key it was given for ("" when it is no one
// key's: a picture the fit refuses, a device file name), the value as it
// was given, and the reason in the converter's words. `line` is the line of
// a settings file that gave it, else 0.
struct Refusal {
    std::string key;
    std::string value;
    std::string message;
    std::size_t line = 0;
    // The picture's reading for the change was given up (the document's
    // reader): nothing changed, and nothing is wrong with the value.
    bool givenUp = false;
};

// How the user has pictures that are not square made square: refused (the
// converter's fit=square), cut to the centred square, padded onto white, or
// cut to a square the user chooses on each.
enum class FitChoice { Refuse, Crop, Pad, Choose };

enum class PictureState {
    None,
    // Fitted to 160 x 146; converted when a result is asked for.
    Open,
    // Read, but refused by the fit: not square while such pictures are
    // refused, or no square chosen yet that lies inside it. Choosing a fit
    // or a square opens it.
    WaitingForFit,
};

// One conversion of the open picture: the 8-level picture, how many of the
// picture area's pixels took each level, the tones it was converted with
// (a picture spread on its own has its own points), and the revision of
// the document it belongs to. A result for the live preview of a search
// method (its starting point) is not final: a save never takes it.
struct DocumentResult {
    kgraph::GSBitmap picture;
    std::vector<std::size_t> counts;
    Crushing crushed;
    kgraph::tones_t tones;
    std::uint64_t revision = 0;
    bool final = false;
};

class Document {
public:
    // A picture read and fitted, or the refusal of its fit.
    struct Fitted {
        kgraph::GSBitmap picture;
        PictureArea area;
        // Made from the same reading when the settings search.
        kgraph::GSBitmap reference;
        std::string storedName;
        bool devicePicture = false;
        std::optional<Refusal> refusal;
        // The refusal is of a chosen square on a picture that is square
        // itself, which no square chooser is offered for.
        bool squarePictureRefused = false;
    };
    struct Opening {
        std::string fileName;
        ConversionSettings settings;
        bool choosing = false;
        Fitted fitted;
        std::exception_ptr failure;
    };

    Document();

    // ---- the settings

    const ConversionSettings& settings() const { return settings_; }
    // What Save settings writes: every key, the fit and square the picture
    // is made square with.
    std::string settingsText() const;
    FitChoice fitChoice() const;
    // Changes with every change taken: settings, picture, fit, name.
    std::uint64_t revision() const { return revision_; }
    // Changes when the fitted picture does (opened, or fitted again).
    std::uint64_t pictureRevision() const { return pictureRevision_; }

    // One setting by its settings file key, from its text, as a settings
    // file gives it. Changing the fit, the square or the stretch fits the
    // open picture again at once.
    std::optional<Refusal> change(const std::string& key, const std::string& value);
    // Several settings as one change (a dialog's fields): all or none.
    std::optional<Refusal> change(const std::vector<std::pair<std::string, std::string>>& values);
    // Every setting whose text differs between `proposed` and the settings
    // now, as one change: what a dialog that edits the settings records
    // proposes.
    std::optional<Refusal> change(const ConversionSettings& proposed);
    // A settings file's text: only the keys it holds change. Its fit and
    // square apply to the open picture at once, or the whole load is
    // refused and nothing changes; a chosen square loaded with no picture
    // open is kept for the next picture it lies inside.
    std::optional<Refusal> loadSettings(const std::string& text);
    // The default settings, the fit and the square kept: they say how the
    // picture is made square, not how it is converted.
    void resetSettings();
    // The black and white points that spread the open picture over the
    // levels, taken as a change; nothing without a picture.
    std::optional<Refusal> spreadLevels();

    // ---- undo and redo

    // The settings without the fit and the square, as a settings file holds
    // them: what a step takes back. The fit and the square say how the
    // picture being opened is made square, and belong to it.
    std::string conversionText() const;
    // One change the user made, for Undo and Redo: the conversion text on
    // the other side of it, and what it was ("contrast", "Reset").
    struct Step {
        std::string settings;
        std::string name;
        // The step is a fit or a square chosen: `settings` is the whole
        // settings text, the fit and the square included.
        bool fit = false;
    };
    // At least this many steps are kept; the oldest go first.
    static constexpr std::size_t mostSteps = 100;
    // Records a change just taken, from `before` (conversionText() before
    // it); nothing when the settings did not change. `joinLast` makes it
    // part of the last step when that step has the same name (keys typed
    // one after another into one field). A new step forgets what could be
    // redone.
    void recordStep(const std::string& before, const std::string& name, bool joinLast = false);
    // The same for a change of the fit or the square, from `before`
    // (settingsText() before it): undone, the open picture is fitted as it
    // was. Refused, as a settings file is, when the square no longer lies
    // inside the picture open now.
    void recordFitStep(const std::string& before, const std::string& name);
    const std::vector<Step>& undoSteps() const { return past_; }
    const std::vector<Step>& redoSteps() const { return future_; }
    // Takes the newest step back (or again), as a settings file of its
    // text is loaded; the step moves to the other list. Nothing when there
    // is none; a refusal leaves both lists as they were.
    std::optional<Refusal> undo();
    std::optional<Refusal> redo();

    // ---- the picture

    // Opens a file as the fit says. A file that cannot be read or is no
    // picture throws, and nothing changes. A picture the fit refuses
    // becomes the document's picture, waiting for a fit: the refusal is
    // returned (and kept, waitingReason). A square picture that a chosen
    // square kept for the next picture does not lie inside throws that
    // refusal, as the converter refuses it: no chooser is offered for a
    // picture that is square already.
    std::optional<Refusal> open(const std::string& fileName);
    // The same in three steps, so that the reading, which takes long for a
    // large picture, runs on another thread and can be given up: begin (what
    // the picture is opened with), read (touches nothing of the document,
    // keeps a failure for the end), and end, which takes the picture as
    // open does, or throws what reading threw. An opening given up is left
    // unended; nothing of the document changes.
    void beginOpening(const std::string& fileName, Opening& opening) const;
    static void read(Opening& opening);
    std::optional<Refusal> endOpening(Opening& opening);
    // How a change that fits the open picture again (of the fit, the square
    // or the stretch) has it read: by default at once, on the caller's
    // thread. A reader may run read(opening) on another thread and wait;
    // it returns false when the reading was given up, and the change is then
    // refused as given up (Refusal::givenUp), changing nothing.
    using Reader = std::function<bool(Opening&)>;
    void setReader(Reader reader) { reader_ = std::move(reader); }
    // Refuse, crop or pad: the open picture is fitted again at once (a
    // picture not square waits for a fit under Refuse). Choose is a square
    // chosen: chooseSquare.
    std::optional<Refusal> setFitChoice(FitChoice choice);
    // A square chosen on the picture, in its own pixels (a JPEG turned
    // upright): the picture is cut to it at once. Refused when it does not
    // lie inside the picture.
    std::optional<Refusal> chooseSquare(const SquareWindow& square);
    // Closes the picture; the settings stay.
    void close();

    PictureState pictureState() const { return state_; }
    bool hasPicture() const { return state_ == PictureState::Open; }
    const std::string& fileName() const { return fileName_; }
    bool devicePicture() const { return devicePicture_; }
    // Why the picture waits for a fit, while it does.
    const std::optional<Refusal>& waitingReason() const { return waiting_; }
    // Whether the picture waits for a square to be chosen on it.
    bool wantsSquare() const { return state_ == PictureState::WaitingForFit && fitChoice() == FitChoice::Choose; }
    // The picture fitted to 160 x 146, and the part of it that shows the
    // picture (not a fit's white bands).
    const kgraph::GSBitmap& original() const { return original_; }
    const PictureArea& pictureArea() const { return area_; }
    // The square the picture is cut to, in its own pixels, when one is
    // chosen; else the window its fit takes.
    std::optional<SquareWindow> chosenSquare() const;

    // ---- the device file name

    // The name as typed (UTF-8); opening a picture proposes its own.
    const std::string& deviceName() const { return name_; }
    void setDeviceName(const std::string& utf8);
    // Why the name cannot be saved, in the converter's words ("'   ' is only
    // blanks, which the PV shows as no name"); "" when it can.
    std::string deviceNameProblem() const;

    // ---- the result

    // The result of the current revision, converted now when it is not yet.
    // Throws when the picture cannot be converted (no picture, or one that
    // waits for a fit).
    const DocumentResult& result();
    // A result to show at once: the final one when it is made, else for a
    // search method its starting point (error diffusion), which is quick.
    const DocumentResult& preview();
    // The result last made, of whichever revision (what is on the screen).
    const DocumentResult& lastResult() const { return result_; }
    // Whether the result held is the final one of this revision.
    bool resultIsCurrent() const { return result_.final && result_.revision == resultRevision_; }

    // What a conversion on another thread needs, copied, so that nothing is
    // shared with the document; `offer` takes its result when the document
    // has not changed meanwhile.
    struct Job {
        kgraph::GSBitmap original;
        PictureArea area;
        ConversionSettings settings;
        // What the search measures against (pipeline::openReference);
        // none for the other methods. When the document has none yet, run
        // reads it from `fileName` (so that the reading is not on the
        // caller's thread), and offer keeps it for the picture's revision.
        kgraph::GSBitmap reference;
        std::string fileName;
        bool readsReference = false;
        std::uint64_t pictureRevision = 0;
        std::uint64_t revision = 0;
        DocumentResult result;
        bool done = false;
    };
    void job(Job& job);
    static void run(Job& job);
    bool offer(Job& job);
    // Whether the result of the current revision needs the picture's
    // reference read first (a search, and no reference made yet): what
    // makes a job take long.
    bool readsReference() const;

    // ---- saving

    // Why a save of this kind is not possible now, or "".
    std::string saveProblem(SaveKind kind) const;
    // Writes the result of the current revision (converted first when it is
    // not yet) as `kind`. Throws with saveProblem's reason, or as writing does.
    void save(SaveKind kind, const std::string& fileName, platform::ReadOnly readOnly = platform::ReadOnly::Refuse);
    // The converter's command that writes what save writes to `output`, one
    // word each: the options that differ from the defaults, the name, the
    // kind of a bitmap, the output, and after "--" the open file. No word
    // but an option starts with "-": a value that does is given with its
    // option as --option=VALUE, so that no name is read as an option by the
    // converter or by anything else the words are given to.
    std::vector<std::string> commandLine(SaveKind kind, const std::string& output) const;
    // commandLine as one line for a shell (shellCommand): what Copy
    // command line copies.
    std::string commandText(SaveKind kind, const std::string& output) const;

private:
    // Fits the picture of `fileName` as `settings` and `choosing` say into
    // `picture`; a refusal of the fit is returned, anything else throws.
    static void fit(const std::string& fileName, const ConversionSettings& settings, bool choosing, Fitted& fitted);
    // Takes settings (and a picture fitted to them) as one change.
    std::optional<Refusal> take(ConversionSettings proposed, const std::string& key, const std::string& value,
                                bool choosing);
    void changed(bool resultToo);
    // The reference of the picture as it is opened, made once per picture
    // and fit when a search needs it; null when it cannot be made.
    const kgraph::GSBitmap* reference();
    // Keeps the reference read with a fitted picture just taken.
    void keepReference(Fitted& fitted);

    // Undo (-1) or redo (+1).
    std::optional<Refusal> step(int direction);

    Reader reader_;
    ConversionSettings settings_;
    std::vector<Step> past_;
    std::vector<Step> future_;
    // The user cuts pictures to squares of their choice; while no square
    // is chosen the settings say fit=square.
    bool choosing_ = false;
    // A square loaded from a settings file with no picture open, kept for
    // the next picture it lies inside.
    bool squareForNextPicture_ = false;

    PictureState state_ = PictureState::None;
    std::string fileName_;
    bool devicePicture_ = false;
    std::optional<Refusal> waiting_;
    kgraph::GSBitmap original_;
    PictureArea area_;
    std::string name_;

    kgraph::GSBitmap reference_;
    std::uint64_t referenceRevision_ = 0;

    std::uint64_t revision_ = 1;
    std::uint64_t pictureRevision_ = 1;
    // The revision of the last change the result depends on.
    std::uint64_t resultRevision_ = 1;
    DocumentResult result_;
};

// The output a command line or a save dialog proposes for a picture named
// `input` (no folder): NAME.kgs or NAME.bmp, or NAME-2.EXT when that is the
// input's own name, so a device file is never proposed as its own output.
std::string outputNameFor(const std::string& input, SaveKind kind);

// A word as bash, zsh or ksh reads it back, and safe to paste into a
// terminal: a word of letters, digits and _./,:=+@%- stays as it is; any
// other is quoted, its text in single quotes and each control character
// (C0, DEL, C1), format character (the bidirectional overrides and
// isolates, zero-width characters), line or paragraph separator, private
// or unassigned code point, byte that is no UTF-8, and single quote
// written as a visible escape in $'...' ($'\x1b', $'\xe2\x80\xae'), so
// that the line holds no byte a terminal or a line editor acts on, and
// shows every character that is there.
std::string shellWord(const std::string& word);
// Words joined into one command line of shellWord's words.
std::string shellCommand(const std::vector<std::string>& words);

// Why a device file name typed as UTF-8 cannot be saved, in the converter's
// words for its --name; "" when it can.
std::string deviceNameProblem(const std::string& utf8);

} // namespace pipeline

#endif
