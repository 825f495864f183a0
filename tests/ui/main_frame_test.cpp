#include <gtest/gtest.h>

#include "app/ui/main_frame.h"

namespace {

TEST(CMainFrame, InitialSizeIsAShareOfTheScreenWithinLimits) {
    struct Case {
        QSize screen, frame;
    };
    const Case cases[] = {
        {{1024, 768}, {768, 537}},
        {{800, 600}, {760, 537}},
        {{640, 480}, {608, 432}},
        {{1920, 1080}, {768, 537}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InitialFrameSize(c.screen), c.frame) << c.screen.width() << "x" << c.screen.height();
}

} // namespace
