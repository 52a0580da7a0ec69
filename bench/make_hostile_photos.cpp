// Writes the hostile photos of the tests (tests/hostilephotos.h) into a
// folder, with a list of them: one line per file, "name<TAB>fit<TAB>what".
// Usage: make_hostile_photos FOLDER

#include "hostilephotos.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hostile_photos FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::ofstream list(folder + "/list.tsv");
    for (const testsupport::HostilePhoto& photo : testsupport::hostilePhotos()) {
        testsupport::writeFile(folder + "/" + photo.name, photo.make());
        const char* fit = photo.fit == pipeline::Fit::Crop ? "crop" : photo.fit == pipeline::Fit::Pad ? "pad" : "square";
        list << photo.name << '\t' << fit << '\t' << photo.what << '\n';
    }
    return 0;
}
