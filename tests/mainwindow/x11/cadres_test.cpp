// Under a real X server: what the main window and the notice box ask of the window manager.
#include "fbox.h"
#include "fenetre_fixture.h"
#include "notice_robot.h"
#include "tibbox.h"

#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// The Motif hints: flags, functions, decorations, input mode, status.
using Indications = std::array<uint32_t, 5>;
constexpr uint32_t kDecorations = 1u << 1;
constexpr uint32_t kDecorBordure = 1u << 1, kDecorTitre = 1u << 3, kDecorMenu = 1u << 4,
                   kDecorReduire = 1u << 5, kDecorAgrandir = 1u << 6;

std::optional<Indications> indicationsMotif(WId fenetre) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return std::nullopt;
    xcb_connection_t* c = x11->connection();
    const char nom[] = "_MOTIF_WM_HINTS";
    xcb_intern_atom_reply_t* a =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(nom)), nom), nullptr);
    const xcb_atom_t atome = a ? a->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(a);
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xcb_window_t(fenetre), atome, atome, 0, 5), nullptr);
    std::optional<Indications> valeurs;
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 20) {
        valeurs.emplace();
        std::memcpy(valeurs->data(), xcb_get_property_value(r), 20);
    }
    std::free(r);
    return valeurs;
}

const QString kNormal = QStringLiteral("CléUSB=Non\nTitre=Korvane\nVersion=2 du "
                                       "01/02/2008\nCheminKRV=C:\\Program Files\\ORBA\\orba.exe\n");

TEST(Cadres, TheNoticeAsksForItsCaptionAndBorderOnlyAsTheMainWindowSaysItsOwn) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY"));
    FenetreFixture t;
    fVerifMaj& f = t.charger(kNormal);
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    const auto principale = indicationsMotif(f.winId());
    ASSERT_TRUE(principale.has_value());
    // The main window says which decorations it wants: a caption, no minimise or maximise.
    EXPECT_TRUE((*principale)[0] & kDecorations);
    EXPECT_TRUE((*principale)[2] & kDecorTitre);
    EXPECT_FALSE((*principale)[2] & (kDecorReduire | kDecorAgrandir));

    NoticeRobot robot;
    std::optional<Indications> avis;
    robot.act([&](fBox& b) { avis = indicationsMotif(b.winId()); }).click(0);
    TibBox(QStringLiteral("Bonjour"), {}, QStringLiteral("Mise à jour terminée"));
    ASSERT_EQ(robot.count(), 1);
    ASSERT_TRUE(avis.has_value());
    // Without the decorations said, the manager would give the notice its full set of buttons.
    EXPECT_TRUE((*avis)[0] & kDecorations);
    EXPECT_EQ((*avis)[2], kDecorBordure | kDecorTitre);
    EXPECT_FALSE((*avis)[2] & (kDecorMenu | kDecorReduire | kDecorAgrandir));
    // The second time it is shown, the same.
    robot.act([&](fBox& b) { avis = indicationsMotif(b.winId()); }).click(0);
    TibBox(QStringLiteral("Encore"));
    ASSERT_TRUE(avis.has_value());
    EXPECT_EQ((*avis)[2], kDecorBordure | kDecorTitre);
}

} // namespace
