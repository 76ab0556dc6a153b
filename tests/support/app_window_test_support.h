#pragma once
// The whole app's window on a real controller, offscreen with the software renderer, for
// window-level tests.

#include "app/tavvel_app.h"
#include "presentation/transfer_dashboard.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavvel::test {

// The window loaded at `size` and settled; null (with a test failure) when the QML did not load.
inline std::unique_ptr<TavvelApp> openAppWindow(TransferAppController &controller, PlatformServices services,
                                                QSize size, TransferLanguage language = TransferLanguage::english) {
    TavvelApp::Options options;
    options.services = std::move(services);
    options.language = language;
    options.softwareRendering = true;
    auto app = std::make_unique<TavvelApp>(controller, options);
    if (!app->load()) {
        ADD_FAILURE() << "the app's window did not load";
        return nullptr;
    }
    app->window()->resize(size);
    settleWindow(app->window());
    return app;
}

// A fixture holding one app window; the window goes before anything the fixture owns.
class AppWindowTest : public ::testing::Test {
protected:
    void openWindow(TransferAppController &controller, PlatformServices services, QSize size,
                    TransferLanguage language = TransferLanguage::english) {
        tavvel = openAppWindow(controller, std::move(services), size, language);
        ASSERT_TRUE(tavvel);
    }

    void TearDown() override { tavvel.reset(); }

    QQuickWindow *window() const { return tavvel->window(); }
    TransferDashboard &dashboard() const { return tavvel->dashboard(); }

    // Keeps a picture of the window when TAVVEL_SCREENSHOT_DIR is set.
    void screenshot(const QString &name) const {
        if (const auto path = screenshotPath(name)) {
            EXPECT_TRUE(tavvel->saveScreenshot(*path));
        }
    }

    std::unique_ptr<TavvelApp> tavvel;
};

}  // namespace tavvel::test
