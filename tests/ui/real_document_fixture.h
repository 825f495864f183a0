// The program's own document behind a main frame, its prompts noted down,
// and a way to pump the window's events while waiting for something.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>

#include "app/doc/parlo_vorn_doc.h"
#include "app/ui/frame/doc_adapter.h"
#include "app/ui/frame/main_frame.h"

namespace kxtest {

// Pumps the window thread's events until the condition holds or ms pass.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class RealDocumentTest : public testing::Test {
protected:
    void SetUp() override {
        frame.SetPromptHandler([this](const DocPrompt& p) {
            prompts.push_back(p.Text().str());
            return MsgAnswer::Ok;
        });
        link.SetDocument(&doc);
        ASSERT_TRUE(doc.OnNewDocument());
    }
    void TearDown() override { doc.OnCloseDocument(); }
    CParloVornDoc& Doc() { return *doc.GetParloVornDoc(); }

    CMainFrame frame;
    CDocHostLink link{frame};
    CParloVornDocAdapter doc{link};
    std::vector<std::string> prompts;
};

}  // namespace kxtest
