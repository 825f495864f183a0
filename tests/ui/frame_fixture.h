// A main frame with a fake document made current, and the text of its
// document windows.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>

#include "app/ui/frame/child_frame.h"
#include "app/ui/frame/main_frame.h"
#include "ui/fake_document.h"

namespace kxtest {

class FrameFixture : public testing::Test {
protected:
    void SetUp() override {
        frame = std::make_unique<CMainFrame>();
        frame->SetPromptHandler([](const DocPrompt&) { return MsgAnswer::Ok; });
        link = std::make_unique<CDocHostLink>(*frame);
        doc = std::make_unique<FakeDocument>(*link);
        link->SetDocument(doc.get());
        doc->OnNewDocument();
        frame->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        for (CChildFrame* f : frame->ChildFrames()) delete f;
        doc->OnCloseDocument();
        doc.reset();
        link.reset();
        frame.reset();
    }

    // The frames and their views, as "Line Monitor:RI|Point Values:P".
    std::string Layout() const {
        static const char* const letters = "XPRIFACD";  // in ViewKind order
        std::string out;
        for (CChildFrame* f : frame->ChildFrames()) {
            if (!out.empty()) out += "|";
            out += f->windowTitle().toStdString() + ":";
            for (CParloViewBase* v : f->Views()) out += letters[static_cast<int>(v->Kind())];
        }
        return out;
    }

    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<CDocHostLink> link;
    std::unique_ptr<FakeDocument> doc;
};

}  // namespace kxtest
