#ifndef TESTS_FORMS_VIEWTESTSUPPORT_H
#define TESTS_FORMS_VIEWTESTSUPPORT_H

// What the tests of the large view share: the pictures they draw, as
// channel functions of a column and a storage row, and settings kept apart
// from the user's.

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>

namespace viewtestsupport {

// Remembered settings go to a test location, never the user's.
inline void isolateSettings()
{
    QStandardPaths::setTestModeEnabled(true);
    QApplication::setOrganizationName("Shadeport tests");
    QApplication::setApplicationName(QApplication::applicationName() + " tests");
}

// A device-size picture of varied colours, not a gradient a bug could
// reproduce by accident.
inline unsigned char varied(int x, int row, int channel)
{
    return static_cast<unsigned char>((x * 7 + row * 13 + channel * 71 + (x * row) % 37) % 256);
}

inline unsigned char darkRamp(int x, int row, int)
{
    // Intensities 20 to 60: low contrast, dark.
    return static_cast<unsigned char>(20 + (row * 160 + x) * 40 / (160 * 146 - 1));
}

} // namespace viewtestsupport

#endif
