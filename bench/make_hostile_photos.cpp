// Writes the hostile photos of the tests (tests/hostilephotos.h) into a
// folder, with a list of them: one line per file, "name<TAB>options<TAB>what",
// the options those of the converter that open it as the tests do.
// Usage: make_hostile_photos FOLDER

#include "hostilephotos.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hostile_photos FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::ofstream list(folder + "/list.tsv");
    for (const testsupport::HostilePhoto& photo : testsupport::hostilePhotos()) {
        testsupport::writeHostilePhoto(folder + "/" + photo.name, photo);
        const char* fit = photo.fit == pipeline::Fit::Crop ? "crop" : photo.fit == pipeline::Fit::Pad ? "pad" : "square";
        const pipeline::SquareWindow& square = photo.square;
        const std::string options = square.side ? "--square " + std::to_string(square.left) + "," + std::to_string(square.top)
                                                      + "," + std::to_string(square.side)
                                                : std::string("--fit ") + fit;
        list << photo.name << '\t' << options << '\t' << photo.what << '\n';
    }
    return 0;
}
