/*
 * Holds one picture with its conversion settings, keeps its converted result up to date and saves
 * it. Every change of settings, whether by key, text, fit choice or square, ends in take(), which
 * reads the picture again when the fit differs and otherwise only marks the result outdated.
 * Opening goes through beginOpening, read and endOpening, and only the last changes the document.
 * Revision numbers tie the parts together: a result belongs to resultRevision_, a search reference
 * to pictureRevision_. A long conversion can run apart from the document through job(), run() and
 * offer(), which drops a result that has been overtaken.
 */
#include "pipeline/document.h"

#include "kgraph/errors.h"
#include "kpv/kgsfile.h"
#include "pipeline/formats.h"
#include "pipeline/settingsfile.h"
#include "platform/runtime.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace pipeline {

namespace {

const char* const notConverted = "The picture could not be converted; nothing was saved!";
const char* const noPicture = "Open a picture first";

bool isDevicePictureName(const std::string& fileName)
{
    const PictureFormat* format = formatOfName(fileName);
    return format && format->format == Format::DevicePicture;
}

std::string valueOfKey(const ConversionSettings& settings, const std::string& key)
{
    const ConversionOption* option = optionOfKey(key);
    return option ? option->format(settings) : std::string();
}

// Writes the square as left, top, side, such as "10,20,300", for the value a refusal reports.
std::string squareText(const SquareWindow& square)
{
    return std::to_string(square.left) + "," + std::to_string(square.top) + "," + std::to_string(square.side);
}

// Whether two settings fit a picture alike: the same fit, square and stretch.
bool sameFit(const ConversionSettings& a, const ConversionSettings& b)
{
    // A square counts only while it is chosen, and the named fit only while none is, so a
    // difference in the unused one causes no new reading.
    return a.fitChosen == b.fitChosen && a.stretch == b.stretch
        && (a.fitChosen ? a.square == b.square : a.fit == b.fit);
}

// The search methods refine a result for longer than a live preview waits:
// their starting point is shown meanwhile.
bool searches(const kgraph::ditheroptions_t& dithering)
{
    // At strength 0 the method does not count as a search: its result is final at once and no
    // reference is read for it.
    return dithering.method == kgraph::DitherMethod::DirectBinarySearch && dithering.strength > 0;
}

// Pictures share their arrays when assigned; these say so where it happens.
void share(kgraph::GSBitmap& to, const kgraph::GSBitmap& from)
{
    to.bitmapInfo = from.bitmapInfo;
    to.pixels = from.pixels;
}

void clear(kgraph::GSBitmap& picture)
{
    // New empty arrays take the place of the old ones instead of emptying them, so another picture
    // sharing those keeps its pixels.
    picture.bitmapInfo = decltype(picture.bitmapInfo)();
    picture.pixels = decltype(picture.pixels)();
}

// The revision comes along with the picture, which is what makes the taken result count as current
// afterwards.
void moveResult(DocumentResult& to, const DocumentResult& from)
{
    share(to.picture, from.picture);
    to.counts = from.counts;
    to.crushed = from.crushed;
    to.tones = from.tones;
    to.revision = from.revision;
    to.final = from.final;
}

void clearResult(DocumentResult& result)
{
    clear(result.picture);
    result.counts.clear();
    // Both callers follow with changed(true), so the wanted revision moves on and this emptied
    // result is converted anew.
    result.revision = 0;
    result.final = false;
}

void convertPicture(const kgraph::GSBitmap& original, const PictureArea& area, const ConversionSettings& settings,
                    bool finalResult, DocumentResult& into, const kgraph::GSBitmap* reference = nullptr)
{
    // As the converter converts a file (pipeline::convertFile): a picture
    // spread on its own has its own points.
    const kgraph::tones_t tones = settings.spread
        ? spreadTones(original, settings.factors, settings.adjustment, area, settings.tones)
        : settings.tones;
    kgraph::ditheroptions_t dithering = conversionDithering(settings);
    // Only a search asked for as a preview gives a result that is not final; every other method
    // gives the same picture for preview and saving.
    into.final = finalResult || !searches(dithering);
    if (!into.final) {
        // Options as built by default, with only `linear` carried over, stand in for the search in
        // a preview.
        kgraph::ditheroptions_t start;
        start.linear = dithering.linear;
        dithering = start;
    }
    auto table = kgraph::createColortable(8);
    setColortableGrays(*table.get(), settings.grays);
    // Converting into a picture of its own leaves the arrays of the earlier result untouched for
    // whoever still shares them.
    kgraph::GSBitmap converted;
    // The search measures its levels against the picture's reference, as
    // the converter's does; the other methods never look at it.
    convertCopy(original, converted, *table.get(), settings.factors, settings.adjustment, dithering, tones,
                into.final && reference && reference->header() ? reference : nullptr);
    into.counts = levelCounts(converted, area);
    into.crushed = crushing(into.counts);
    into.tones = tones;
    share(into.picture, converted);
}

// Of the keys of one change, the one a problem of the settings as a whole
// concerns: the last given that takes part in it.
std::string keyOfProblem(const ConversionSettings& settings, const std::vector<std::string>& keys)
{
    for (const ConversionOption& option : conversionOptions()) {
        if (!option.problem || option.problem(settings).empty())
            continue;
        // The option's own key is the answer when none of the given keys takes part in the
        // problem.
        std::string key = option.key;
        for (const std::string& given : keys) {
            const ConversionOption* other = optionOfKey(given);
            // Options bound by the same rule hold the same `problem`, so comparing it finds the
            // given keys that take part; a later match replaces an earlier one.
            if (other && other->problem == option.problem)
                key = given;
        }
        return key;
    }
    return {};
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b)
{
    // The casts to unsigned char are needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be as plain char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace


Document::Document() = default;

std::string Document::settingsText() const
{
    // The qualification reaches the free function; without it the member's own name would hide it.
    return pipeline::settingsText(settings_);
}

// The settings text without its fit and square lines. Steps recorded from it hold no fit, so
// undoing a brightness change does not move the square chosen since.
std::string Document::conversionText() const
{
    std::string text;
    std::size_t start = 0;
    const std::string all = settingsText();
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        // The newline stays with its line, and a last line without one runs to the end of the
        // text.
        end = end == std::string::npos ? all.size() : end + 1;
        const std::string line = all.substr(start, end - start);
        if (line.rfind("fit=", 0) != 0 && line.rfind("square=", 0) != 0)
            text += line;
        start = end;
    }
    return text;
}

// To be called after the change, with `before` taken from conversionText() ahead of it; a change
// that left that text alike records nothing. With `joinLast`, changes of the same name share one
// step: brightness going 0, 5, 10 keeps only the text with 0, so a single undo returns there.
void Document::recordStep(const std::string& before, const std::string& name, bool joinLast)
{
    if (before == conversionText())
        return;
    // What was undone no longer follows from the new settings, so redo is emptied even when the
    // change joins the last step.
    future_.clear();
    if (joinLast && !past_.empty() && past_.back().name == name)
        return;
    past_.push_back(Step{before, name});
    if (past_.size() > mostSteps)
        past_.erase(past_.begin());
}

// The counterpart of recordStep for changes of fit: `before` must come from settingsText(), since
// this step puts back fit and square too. Each one stays a step of its own.
void Document::recordFitStep(const std::string& before, const std::string& name)
{
    if (before == settingsText())
        return;
    future_.clear();
    past_.push_back(Step{before, name, true});
    if (past_.size() > mostSteps)
        past_.erase(past_.begin());
}

std::optional<Refusal> Document::undo()
{
    return step(-1);
}

std::optional<Refusal> Document::redo()
{
    return step(1);
}

// Moves one step between the two stacks. With A in past_ and B in force, undo loads A and puts B
// in future_; redo then loads B and puts A back.
std::optional<Refusal> Document::step(int direction)
{
    std::vector<Step>& from = direction < 0 ? past_ : future_;
    std::vector<Step>& to = direction < 0 ? future_ : past_;
    if (from.empty())
        return std::nullopt;
    // A copy, because pop_back() destroys the entry before its name is used for the other stack.
    const Step taken = from.back();
    // Taken before loading replaces the settings, and in the same form as the step, so the way
    // back covers just what this step covers.
    const std::string now = taken.fit ? settingsText() : conversionText();
    // A refused step leaves both stacks as they were and can be tried again.
    if (std::optional<Refusal> refused = loadSettings(taken.settings))
        return refused;
    from.pop_back();
    to.push_back(Step{now, taken.name, taken.fit});
    return std::nullopt;
}

FitChoice Document::fitChoice() const
{
    // choosing_ alone also answers Choose: the user has asked to choose but has not given a square
    // yet.
    if (settings_.fitChosen || choosing_)
        return FitChoice::Choose;
    switch (settings_.fit) {
    case Fit::Crop:
        return FitChoice::Crop;
    case Fit::Pad:
        return FitChoice::Pad;
    case Fit::Square:
        break;
    }
    return FitChoice::Refuse;
}

// Opens the file into `fitted` using its arguments alone, no member of the document. The two
// refusals that other settings can answer, a picture that is not 1:1 and a square outside the
// picture, become data in `fitted`; other errors are thrown on.
void Document::fit(const std::string& fileName, const ConversionSettings& settings, bool choosing, Fitted& fitted)
{
    fitted.devicePicture = isDevicePictureName(fileName);
    kgraph::GSBitmap* reference = searches(conversionDithering(settings)) ? &fitted.reference : nullptr;
    try {
        // A device picture is opened without the chosen square, as a square fit.
        fitted.storedName = settings.fitChosen && !fitted.devicePicture
            ? openPicture(fileName, fitted.picture, settings.square, settings.stretch, &fitted.area, reference)
            : openPicture(fileName, fitted.picture, settings.fitChosen ? Fit::Square : settings.fit, settings.stretch,
                          &fitted.area, reference);
    } catch (const kgraph::SizeRelationError& error) {
        if (!error.squareRequired())
            throw;
        std::string message = error.what();
        if (choosing)
            message += "\nChoose the square to cut it to.";
        fitted.refusal = Refusal{"fit", valueOfKey(settings, "fit"), message};
    } catch (const SquareOutside& error) {
        fitted.refusal = Refusal{"square", squareText(settings.square), error.what()};
        // Remembers that the picture was itself 1:1, for which endOpening refuses the whole
        // opening instead of waiting for a square.
        fitted.squarePictureRefused = error.picture().width == error.picture().height;
    }
}

// Raises revision_ for every change but lets resultRevision_ follow only when the converted
// picture would differ, so a new device name costs no conversion.
void Document::changed(bool resultToo)
{
    ++revision_;
    if (resultToo)
        resultRevision_ = revision_;
}

// Puts proposed settings in force, or returns a refusal and leaves the document as it was. `key`
// and `value` serve only to say in that refusal what was asked for.
std::optional<Refusal> Document::take(ConversionSettings proposed, const std::string& key, const std::string& value,
                                      bool choosing)
{
    const bool picture = state_ != PictureState::None && !devicePicture_;
    // Without a picture, or with a device picture, a change of fit needs no reading and takes the
    // short road at the end.
    if (picture && (!sameFit(proposed, settings_) || choosing != choosing_)) {
        Opening opening;
        opening.fileName = fileName_;
        opening.settings = proposed;
        opening.choosing = choosing;
        bool done = true;
        // A reader_ does the reading in its own way and may give it up, answering false; without
        // one it is done right here.
        if (reader_)
            done = reader_(opening);
        else
            read(opening);
        if (!done) {
            Refusal givenUp{key, value, "the reading of " + std::string(fileName_) + " was given up"};
            givenUp.givenUp = true;
            return givenUp;
        }
        Fitted& fitted = opening.fitted;
        // A stored exception yields its text only when thrown again, so it is thrown and caught on
        // the spot.
        try {
            if (opening.failure)
                std::rethrow_exception(opening.failure);
        } catch (const std::exception& error) {
            // The file cannot be read again (gone, or changed meanwhile).
            return Refusal{key, value, std::string(fileName_) + ": " + error.what()};
        }
        // A square the picture does not hold is refused; a fit that refuses
        // the picture is taken, and the picture waits for another.
        if (fitted.refusal && fitted.refusal->key == "square")
            return fitted.refusal;
        // Everything that can refuse is behind here. The order below matters: keepReference looks
        // at state_ and pictureRevision_, and pictureRevision_ takes the number changed() has just
        // raised.
        settings_ = proposed;
        choosing_ = choosing;
        waiting_ = fitted.refusal;
        state_ = waiting_ ? PictureState::WaitingForFit : PictureState::Open;
        share(original_, fitted.picture);
        area_ = fitted.area;
        changed(true);
        pictureRevision_ = revision_;
        keepReference(fitted);
        return std::nullopt;
    }
    // Compared before the assignment, which would make the two equal.
    const bool resultToo = proposed != settings_;
    settings_ = proposed;
    // A change of choosing_ alone raises revision_ but leaves the converted result current.
    if (choosing != choosing_ || resultToo) {
        choosing_ = choosing;
        changed(resultToo);
    }
    return std::nullopt;
}

std::optional<Refusal> Document::change(const std::string& key, const std::string& value)
{
    return change(std::vector<std::pair<std::string, std::string>>{{key, value}});
}

std::optional<Refusal> Document::change(const std::vector<std::pair<std::string, std::string>>& values)
{
    // The values are parsed one after another into a copy, so one that is refused halfway leaves
    // the document untouched.
    ConversionSettings proposed = settings_;
    std::vector<std::string> keys;
    bool tonePoints = false;
    bool spreadGiven = false;
    bool fitGiven = false;
    for (const auto& [key, value] : values) {
        const ConversionOption* option = optionOfKey(key);
        if (!option)
            return Refusal{key, value, "unknown key " + quoted(key)};
        try {
            option->parse(*option, value, proposed);
        } catch (const OptionError& error) {
            return Refusal{key, value, error.what()};
        }
        // A fit other than a chosen square leaves no square behind.
        if (key == "fit" && !proposed.fitChosen)
            proposed.square = SquareWindow{0, 0, 0};
        keys.push_back(key);
        tonePoints = tonePoints || key == "black" || key == "white";
        spreadGiven = spreadGiven || key == "spread";
        fitGiven = fitGiven || key == "fit" || key == "square";
    }
    if (keys.empty())
        return std::nullopt;
    // Points set by hand are the picture's points: spreading each picture
    // would put its own in their place.
    if (tonePoints && !spreadGiven)
        proposed.spread = false;
    // Rules between options are checked only after all values are in, so two that are valid only
    // together may come in either order.
    for (const ConversionOption& option : conversionOptions()) {
        if (!option.problem)
            continue;
        const std::string problem = option.problem(proposed);
        if (!problem.empty()) {
            const std::string key = keyOfProblem(proposed, keys);
            // The problem may fall on a key that was not given; its value is then taken from the
            // proposed settings.
            const auto given = std::find_if(values.begin(), values.end(),
                                            [&](const auto& pair) { return pair.first == key; });
            return Refusal{key, given != values.end() ? given->second : valueOfKey(proposed, key), problem};
        }
    }
    const bool choosing = fitGiven ? proposed.fitChosen : choosing_;
    if (fitGiven)
        squareForNextPicture_ = false;
    return take(proposed, keys.back(), values.back().second, choosing);
}

// Hands on only the options whose text differs from the settings in force. Sending black and white
// along unchanged would make them count as points set by hand and turn the spreading off.
std::optional<Refusal> Document::change(const ConversionSettings& proposed)
{
    std::vector<std::pair<std::string, std::string>> values;
    for (const ConversionOption& option : conversionOptions()) {
        if (option.key.empty())
            continue;
        const std::string value = option.format(proposed);
        // No square is said by the fit alone.
        if (value.empty() || value == option.format(settings_))
            continue;
        values.emplace_back(option.key, value);
    }
    return change(values);
}

std::optional<Refusal> Document::loadSettings(const std::string& text)
{
    ConversionSettings proposed;
    std::vector<std::string> given;
    try {
        // `given` receives the keys the text holds, which tells a text that sets a fit from one
        // that leaves it alone.
        proposed = settingsFromText(text, settings_, &given);
    } catch (const SettingsError& error) {
        return Refusal{error.key, error.value, error.what(), error.line};
    }
    const bool fitGiven = std::find(given.begin(), given.end(), "fit") != given.end()
        || std::find(given.begin(), given.end(), "square") != given.end();
    const bool choosing = fitGiven ? proposed.fitChosen : choosing_;
    std::optional<Refusal> refused = take(proposed, "square", squareText(proposed.square), choosing);
    if (refused)
        return refused;
    // A square loaded while no picture is open is marked for the next one; beginOpening would
    // otherwise drop it as belonging to another picture.
    if (fitGiven)
        squareForNextPicture_ = proposed.fitChosen && state_ == PictureState::None;
    return std::nullopt;
}

void Document::resetSettings()
{
    // Fit and square survive a reset, so the picture needs a new reading only when its stretch
    // differs from the default.
    ConversionSettings defaults;
    defaults.fit = settings_.fit;
    defaults.fitChosen = settings_.fitChosen;
    defaults.square = settings_.square;
    // A picture that cannot be read again keeps its stretch; the rest is reset.
    if (take(defaults, "stretch", valueOfKey(defaults, "stretch"), choosing_)) {
        defaults.stretch = settings_.stretch;
        // With the old stretch back, fit and choosing are the same as before, so take() reads
        // nothing and cannot refuse.
        take(defaults, "", "", choosing_);
    }
}

std::optional<Refusal> Document::spreadLevels()
{
    if (state_ != PictureState::Open)
        return std::nullopt;
    ConversionSettings proposed = settings_;
    proposed.tones = spreadTones(original_, settings_.factors, settings_.adjustment, area_, settings_.tones);
    // Going through change() also turns the spreading of each picture off, because black and white
    // are given without spread; the points just measured then stay.
    return change(std::vector<std::pair<std::string, std::string>>{
        {"black", valueOfKey(proposed, "black")}, {"white", valueOfKey(proposed, "white")}});
}

// The three steps in a row, for a caller that can wait. One that reads elsewhere calls them itself
// and must end with endOpening, as nothing is taken into the document before it.
std::optional<Refusal> Document::open(const std::string& fileName)
{
    Opening opening;
    beginOpening(fileName, opening);
    read(opening);
    return endOpening(opening);
}

// Copies what the reading needs, so later changes to the document do not reach an opening under
// way.
void Document::beginOpening(const std::string& fileName, Opening& opening) const
{
    opening.fileName = fileName;
    opening.settings = settings_;
    opening.choosing = choosing_;
    // A square chosen on another picture is no square of this one; one a
    // settings file gave is, where it lies inside.
    if (opening.settings.fitChosen && !squareForNextPicture_ && fileName != fileName_) {
        // The same file opened again does not come here and keeps its square.
        forgetFit(opening.settings);
        opening.choosing = true;
    }
}

void Document::read(Opening& opening)
{
    try {
        fit(opening.fileName, opening.settings, opening.choosing, opening.fitted);
    } catch (...) {
        // Any exception is kept in the opening, so none leaves the place where the reading runs;
        // endOpening throws it again, and take() makes a refusal of it.
        opening.failure = std::current_exception();
    }
}

std::optional<Refusal> Document::endOpening(Opening& opening)
{
    // This throw and the next come before the first change to a member, so a failed opening leaves
    // the earlier picture open with its settings.
    if (opening.failure)
        std::rethrow_exception(opening.failure);
    Fitted& fitted = opening.fitted;
    // A square picture is taken whole where squares are chosen, so it
    // would wait for a square no one is asked for: it is refused as the
    // converter refuses it, and the picture open before stays.
    if (fitted.refusal && fitted.squarePictureRefused)
        throw std::runtime_error(fitted.refusal->message);
    if (fitted.refusal && fitted.refusal->key == "square") {
        // Kept for the next picture it lies inside; this one waits for a
        // square of its own, as the converter refuses it with these settings.
        fitted.refusal->message += "\nChoose the square to cut it to.";
    } else if (opening.settings.fitChosen && !fitted.devicePicture) {
        // The square has been used on this picture and is no longer held for the next. A square
        // that was refused, or a device picture that did not use it, leaves the mark standing.
        squareForNextPicture_ = false;
    }
    settings_ = opening.settings;
    choosing_ = opening.choosing;
    state_ = fitted.refusal ? PictureState::WaitingForFit : PictureState::Open;
    waiting_ = fitted.refusal;
    fileName_ = opening.fileName;
    devicePicture_ = fitted.devicePicture;
    share(original_, fitted.picture);
    area_ = fitted.area;
    // A device picture brings the name stored in it, in Windows-1252; any other takes its file
    // name without the extension.
    name_ = devicePicture_ ? utf8FromWindows1252(fitted.storedName) : platform::NameWithoutExtension(opening.fileName);
    // The result of the picture before must go now, or it could be seen under the new picture's
    // name.
    clearResult(result_);
    changed(true);
    pictureRevision_ = revision_;
    keepReference(fitted);
    return waiting_;
}

std::optional<Refusal> Document::setFitChoice(FitChoice choice)
{
    if (choice == FitChoice::Choose) {
        if (fitChoice() == FitChoice::Choose)
            return std::nullopt;
        // No square is chosen here, or the test above would have returned. The square fit opens a
        // 1:1 picture whole and leaves any other waiting for its square.
        ConversionSettings proposed = settings_;
        proposed.fit = Fit::Square;
        return take(proposed, "fit", valueOfKey(proposed, "fit"), true);
    }
    // Settings made only to get the fit's text; change() then parses it, forgets any square and
    // ends the choosing.
    ConversionSettings named;
    named.fit = choice == FitChoice::Crop ? Fit::Crop : choice == FitChoice::Pad ? Fit::Pad : Fit::Square;
    return change("fit", valueOfKey(named, "fit"));
}

std::optional<Refusal> Document::chooseSquare(const SquareWindow& square)
{
    ConversionSettings proposed = settings_;
    proposed.fitChosen = true;
    proposed.square = square;
    // A side below 1 is refused before any reading; whether the square lies inside the picture
    // shows only when take() reads the file.
    if (square.side < 1)
        return Refusal{"square", squareText(square), "the side of a square must be at least 1"};
    std::optional<Refusal> refused = take(proposed, "square", squareText(square), true);
    if (!refused)
        squareForNextPicture_ = state_ == PictureState::None;
    return refused;
}

// Drops the picture and its result but keeps the settings, the choosing and the device name.
void Document::close()
{
    if (state_ == PictureState::None)
        return;
    state_ = PictureState::None;
    waiting_.reset();
    fileName_.clear();
    devicePicture_ = false;
    clear(original_);
    area_ = PictureArea{};
    clearResult(result_);
    changed(true);
    // Moving the picture's revision on also outdates the reference, which is still held under the
    // old number.
    pictureRevision_ = revision_;
}

std::optional<SquareWindow> Document::chosenSquare() const
{
    if (settings_.fitChosen)
        return settings_.square;
    return std::nullopt;
}

void Document::setDeviceName(const std::string& utf8)
{
    if (utf8 == name_)
        return;
    name_ = utf8;
    // The name is not part of the converted picture, so the result stays current.
    changed(false);
}

std::string Document::deviceNameProblem() const
{
    return pipeline::deviceNameProblem(name_);
}

// Gives the final result, converting on the spot when there is no current one, which can take long
// with a search. The reference returned is to the document's own result, which later changes
// replace.
const DocumentResult& Document::result()
{
    if (state_ == PictureState::None)
        throw std::runtime_error(noPicture);
    if (state_ == PictureState::WaitingForFit)
        throw std::runtime_error(waiting_->message);
    if (!resultIsCurrent()) {
        convertPicture(original_, area_, settings_, true, result_,
                       searches(conversionDithering(settings_)) ? reference() : nullptr);
        // Set only after the conversion, so one that throws does not pass for the current result.
        result_.revision = resultRevision_;
    }
    return result_;
}

// Gives the picture's reference, reading it from the file at the first need and keeping it as long
// as the picture's revision stays; null when there is none.
const kgraph::GSBitmap* Document::reference()
{
    if (state_ != PictureState::Open)
        return nullptr;
    if (referenceRevision_ != pictureRevision_) {
        // Noted before the reading, so a file that cannot be read is not tried again at each
        // conversion of the same picture.
        referenceRevision_ = pictureRevision_;
        try {
            openReference(fileName_, settings_, reference_);
        } catch (const std::exception&) {
            // A file gone since it was opened: the search measures against
            // the picture it sees.
            clear(reference_);
        }
    }
    return reference_.header() ? &reference_ : nullptr;
}

// Takes over a reference made while the picture was read, which spares reading the file a second
// time. It must follow the setting of state_ and pictureRevision_.
void Document::keepReference(Fitted& fitted)
{
    if (state_ == PictureState::Open && fitted.reference.header()) {
        share(reference_, fitted.reference);
        referenceRevision_ = pictureRevision_;
    }
}

// Says whether a search would still have to read the file for its reference. A reading that failed
// counts as done, so it answers false then.
bool Document::readsReference() const
{
    return state_ == PictureState::Open && searches(conversionDithering(settings_))
        && referenceRevision_ != pictureRevision_;
}

const DocumentResult& Document::preview()
{
    if (state_ != PictureState::Open)
        return result();
    // A preview that is not final is good enough here, and a final result of the same revision is
    // shown as it is instead of being replaced by a rougher one.
    if (result_.revision != resultRevision_ || result_.picture.bitmapInfo.empty()) {
        convertPicture(original_, area_, settings_, false, result_);
        result_.revision = resultRevision_;
    }
    return result_;
}

// Fills the job with what run() needs and with the two revisions by which offer() later judges
// whether its outcome still fits the document.
void Document::job(Job& job)
{
    if (state_ == PictureState::Open)
        job.original.assign(original_);
    job.readsReference = readsReference();
    job.fileName = fileName_;
    job.pictureRevision = pictureRevision_;
    // A reference already at hand goes along only for a search; if one has still to be read, run()
    // does that.
    if (!job.readsReference && searches(conversionDithering(settings_)) && reference_.header())
        job.reference.assign(reference_);
    job.area = area_;
    job.settings = settings_;
    job.revision = resultRevision_;
    job.done = false;
}

// Works on the job alone and uses no member of the document, which may change meanwhile.
void Document::run(Job& job)
{
    job.done = false;
    // A job made without an open picture has nothing to convert and stays not done, so offer()
    // does not take it.
    if (job.original.bitmapInfo.empty())
        return;
    if (job.readsReference) {
        try {
            openReference(job.fileName, job.settings, job.reference);
        } catch (const std::exception&) {
            // A file gone since it was opened: the search measures against
            // the picture it sees.
            clear(job.reference);
        }
    }
    convertPicture(job.original, job.area, job.settings, true, job.result,
                   job.reference.header() ? &job.reference : nullptr);
    job.result.revision = job.revision;
    // Set last, so a conversion that throws leaves the job not done.
    job.done = true;
}

// Takes over what is still valid of a finished job, judging reference and result apart. If only
// the brightness changed while it ran, the result's revision no longer matches and is dropped, but
// the picture's does and its reference is kept.
bool Document::offer(Job& job)
{
    // The reference read stays the picture's whatever became of the result.
    if (job.done && job.readsReference && job.pictureRevision == pictureRevision_ && state_ == PictureState::Open
        && referenceRevision_ != pictureRevision_) {
        // An empty reference, from a file that could not be read, is taken too and its revision
        // noted, so the next search does not try the file again.
        share(reference_, job.reference);
        referenceRevision_ = pictureRevision_;
    }
    if (!job.done || job.revision != resultRevision_ || state_ != PictureState::Open)
        return false;
    moveResult(result_, job.result);
    return true;
}

// Empty when the picture can be saved as `kind`. Only a device picture stores the name, so a name
// the PV cannot show does not hinder a bitmap or PNG.
std::string Document::saveProblem(SaveKind kind) const
{
    if (state_ == PictureState::None)
        return noPicture;
    if (state_ == PictureState::WaitingForFit)
        return waiting_->message;
    if (kind == SaveKind::DevicePicture)
        return deviceNameProblem();
    return {};
}

void Document::save(SaveKind kind, const std::string& fileName, platform::ReadOnly readOnly)
{
    const std::string problem = saveProblem(kind);
    if (!problem.empty())
        throw std::runtime_error(problem);
    // Asks for the result and not the preview, so the starting point of a search is replaced by
    // its outcome before anything is written.
    const DocumentResult& converted = result();
    if (!converted.final)
        throw std::runtime_error(notConverted);
    if (kind == SaveKind::Bitmap) {
        saveBitmap(converted.picture, fileName, readOnly);
        return;
    }
    if (kind == SaveKind::Png) {
        savePng(converted.picture, fileName, readOnly);
        return;
    }
    kpv::KGSFile device;
    // saveProblem has already refused a name with characters the PV cannot show or one that is too
    // long, so nothing of it is lost here.
    saveDevicePicture(converted.picture, deviceNameFromUtf8(name_).text, device, fileName, readOnly);
}

// Builds the converter's words for the settings in force, one argument to a word and still
// unquoted; shellCommand does the quoting.
std::vector<std::string> Document::commandLine(SaveKind kind, const std::string& output) const
{
    std::vector<std::string> words{"shadeport-convert"};
    // A value that starts with "-" (a negative brightness, a name or an
    // output such as "-rf.kgs") goes with its option as one word.
    auto valued = [&words](const std::string& shortOption, const std::string& longOption, const std::string& value) {
        if (!value.empty() && value[0] == '-') {
            words.push_back(longOption + "=" + value);
        } else {
            words.push_back(shortOption);
            words.push_back(value);
        }
    };
    const std::vector<std::string> options = converterOptions(settings_);
    for (std::size_t i = 0; i < options.size(); ++i) {
        // The first two characters are the dashes of the long option, which the lookup wants
        // without them.
        const ConversionOption* option = optionOfFlag(options[i].substr(2));
        // An option with a placeholder takes the next word as its value. Both are handed on
        // together and the value is skipped, so it is not looked up as an option.
        if (option && !option->placeholder.empty() && i + 1 < options.size()) {
            valued(options[i], options[i], options[i + 1]);
            ++i;
        } else {
            words.push_back(options[i]);
        }
    }
    // A bitmap keeps no name: one the converter would refuse is left out.
    if (!name_.empty() && (kind == SaveKind::DevicePicture || deviceNameProblem().empty()))
        valued("-n", "--name", name_);
    if (kind != SaveKind::DevicePicture) {
        words.push_back("-t");
        words.push_back(kind == SaveKind::Bitmap ? "bmp" : "png");
    }
    valued("-o", "--output", output);
    // The picture after "--", however its name starts.
    if (!fileName_.empty()) {
        words.push_back("--");
        words.push_back(fileName_);
    }
    return words;
}

std::string Document::commandText(SaveKind kind, const std::string& output) const
{
    return shellCommand(commandLine(kind, output));
}

namespace {

bool plainInShell(unsigned char byte)
{
    // The test for 0 is needed because std::strchr also finds the string's closing zero byte.
    // Bytes above 127 are not plain, so a word with an accented letter is quoted.
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')
        || (byte != 0 && std::strchr("_./,:=+@%-", byte) != nullptr);
}

// Whether a character is written as an escape: one a terminal or a line
// editor may act on, or one that shows as nothing or moves the text.
bool escapedInShell(utf8proc_int32_t character)
{
    switch (utf8proc_category(character)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CN:
        return true;
    default:
        // A single quote would end the quoted text around it, so it is escaped like the characters
        // above.
        return character == '\'';
    }
}

} // namespace

// Writes a word so that the shell reads it back as one argument with the same bytes. A plain word
// stays as it is; it's becomes 'it'$'\'''s', a quoted run, an escaped quote and another quoted
// run.
std::string shellWord(const std::string& word)
{
    if (!word.empty()
        && std::all_of(word.begin(), word.end(), [](char c) { return plainInShell(static_cast<unsigned char>(c)); }))
        return word;
    // Runs of quoted text and of escapes, side by side: 'a b'$'\x1b''c'.
    std::string quoted;
    bool inText = false, inEscapes = false;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(word.data());
    const auto size = static_cast<utf8proc_ssize_t>(word.size());
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t character = 0;
        utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &character);
        if (length <= 0) {
            // A byte that is no UTF-8 is written as itself.
            length = 1;
            // The negative value marks the byte as one to escape; it then advances by one byte and
            // decoding goes on with the next.
            character = -1;
        }
        const bool escaped = character < 0 || escapedInShell(character);
        // A new run starts where the kind changes, and at the first character, when neither kind
        // is open yet.
        if (escaped != inEscapes || (!escaped && !inText)) {
            if (inText || inEscapes)
                quoted += '\'';
            quoted += escaped ? "$'" : "'";
            inEscapes = escaped;
            inText = !escaped;
        }
        if (!escaped) {
            quoted.append(word, static_cast<std::size_t>(at), static_cast<std::size_t>(length));
        } else if (character == '\'' && length == 1) {
            quoted += "\\'";
        } else {
            // Each byte of the character gets its own two-digit escape: the zero-width space
            // U+200B becomes \xe2\x80\x8b.
            for (utf8proc_ssize_t i = 0; i < length; ++i)
                quoted += platform::Format("\\x%02x", static_cast<unsigned>(bytes[at + i]));
        }
        at += length;
    }
    if (inText || inEscapes)
        quoted += '\'';
    // An empty word needs the bare pair of quotes, or the shell would drop the argument.
    return quoted.empty() ? "''" : quoted;
}

std::string shellCommand(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words)
        line += (line.empty() ? "" : " ") + shellWord(word);
    return line;
}

// Proposes a file name, without a directory, that differs from the input's: photo.png saved as a
// bitmap gives photo.bmp, while photo.bmp gives photo-2.bmp.
std::string outputNameFor(const std::string& input, SaveKind kind)
{
    const std::string stem = platform::NameWithoutExtension(input);
    const std::string extension = kind == SaveKind::Bitmap ? ".bmp" : kind == SaveKind::Png ? ".png" : ".kgs";
    // Case is ignored because some file systems take photo.BMP and photo.bmp for the same file.
    if (equalIgnoringAsciiCase(stem + extension, platform::ExtractFileName(input)))
        return stem + "-2" + extension;
    return stem + extension;
}

// Says why the PV could not take the name, or nothing when it can. Only the first problem found is
// told: characters it cannot show, then the length, then a name of blanks.
std::string deviceNameProblem(const std::string& utf8)
{
    const DeviceName name = deviceNameFromUtf8(utf8);
    if (!name.unshowable.empty()) {
        std::string characters;
        std::vector<std::string> told;
        for (const std::string& character : name.unshowable)
            if (std::find(told.begin(), told.end(), character) == told.end()) {
                characters += (told.empty() ? "" : ", ") + character;
                told.push_back(character);
            }
        return "the PV cannot show " + characters;
    }
    if (name.text.empty() || name.text.size() > kpv::maximumNameLength)
        return "'" + printable(utf8, 60) + "' must have 1 to " + std::to_string(kpv::maximumNameLength)
            + " characters";
    // An empty name would pass this test as well, but the length check above has already answered
    // for it.
    if (name.text.find_first_not_of(' ') == std::string::npos)
        return "'" + printable(utf8, 60) + "' is only blanks, which the PV shows as no name";
    return {};
}

} // namespace pipeline
