/*
 * Translates the code points by which the app names its icons into those of the bundled font
 * through one constant table, and into strings that draw them. glyph(), has() and iconText() end
 * in the same binary search, iconFontCodePoint, so the order of the table is what a lookup rests
 * on. The two numberings overlap: 0xE190 is content_copy to the app but access_alarm in the font,
 * so a code point that has been translated must not be passed in again.
 */
#include "lib/ui/icon_glyphs.h"

#include <algorithm>
#include <iterator>

namespace morvaleq {

namespace {

// Ordered by code point. Where the app asks for a sharp, outlined or rounded
// variant, the bundled font has only the filled one, which is drawn instead.
constexpr IconGlyph kIconGlyphs[] = {
    {0xE038, 0xE190, "access_alarm"},
    {0xE043, 0xE853, "account_circle"},
    {0xE047, 0xE145, "add"},
    {0xE08F, 0xE5C3, "apps"},
    {0xE092, 0xE5C4, "arrow_back"},
    {0xE09C, 0xE5E1, "arrow_forward_ios"},
    {0xE115, 0xE868, "bug_report"},
    {0xE13E, 0xE8F6, "card_giftcard"},
    {0xE156, 0xE5CA, "check"},
    {0xE158, 0xE835, "check_box_outline_blank"},
    {0xE159, 0xE86C, "check_circle"},
    {0xE16A, 0xE5CD, "close"},
    {0xE172, 0xE2C0, "cloud_download"},
    {0xE190, 0xE14D, "content_copy"},
    {0xE1A1, 0xEFF1, "credit_score"},
    {0xE237, 0xE000, "error"},
    {0xE2F2, 0xF10B, "handyman"},
    {0xE33C, 0xE88E, "info"},
    {0xE33D, 0xE88F, "info_outline"},
    {0xE366, 0xE894, "language"},
    {0xE37B, 0xE0F0, "lightbulb"},
    {0xE3AC, 0xF1DB, "location_pin"},
    {0xE3DC, 0xE5D2, "menu"},
    {0xE450, 0xE7F7, "notifications_active"},
    {0xE481, 0xE8A1, "payment"},
    {0xE491, 0xE7FD, "person"},
    {0xE496, 0xE510, "person_off"},
    {0xE4A3, 0xE324, "phone_android"},
    {0xE516, 0xE15B, "remove"},
    {0xE51B, 0xE9D4, "remove_moderator"},
    {0xE567, 0xE8B6, "search"},
    {0xE57F, 0xE8B8, "settings"},
    {0xE593, 0xE80D, "share"},
    {0xE59C, 0xE8CC, "shopping_cart"},
    {0xE5B5, 0xF066, "signal_wifi_statusbar_connected_no_internet_4"},
    {0xE60C, 0xEA12, "storefront"},
    {0xE621, 0xF0E2, "support_agent"},
    {0xE660, 0xE422, "timelapse"},
    {0xE6BD, 0xE8F4, "visibility"},
    {0xE6BE, 0xE8F5, "visibility_off"},
    {0xE6CB, 0xE002, "warning"},
    {0xE6DD, 0xE051, "web"},
    {0xEAAB, 0xEA77, "login"},               // login_sharp
    {0xEAAC, 0xE9BA, "logout"},              // logout_sharp
    {0xEF46, 0xE834, "check_box"},           // check_box_outlined
    {0xEF5A, 0xE5CD, "close"},               // close_outlined
    {0xEF7A, 0xF22E, "contact_page"},        // contact_page_outlined
    {0xF6A8, 0xE1B1, "devices"},             // devices_rounded
    {0xF85A, 0xE157, "link"},                // link_rounded
    {0xF00CF, 0xE8AF, "question_answer"},    // question_answer_rounded
    {0xF020B, 0xE8D7, "system_update_alt"},  // system_update_alt_rounded
    {0xF052F, 0xEAD0, "keyboard_double_arrow_down"},
    {0xF0532, 0xEACF, "keyboard_double_arrow_up"},
    {0xF0586, 0xEA6B, "telegram"},
    {0xF05BD, 0xEAAA, "arrow_circle_right"},  // arrow_circle_right_outlined
};

// A row out of order stops the build here; at run time it would only make the search miss some
// icons. Two rows with the same code point still pass, and the lookup would then find the first of
// them.
static_assert(std::is_sorted(std::begin(kIconGlyphs), std::end(kIconGlyphs),
                             [](const IconGlyph& a, const IconGlyph& b) {
                               return a.codePoint < b.codePoint;
                             }));

}  // namespace

// The span views the constant table itself, so it stays valid as long as the program runs.
std::span<const IconGlyph> iconGlyphs() { return kIconGlyphs; }

std::optional<char32_t> iconFontCodePoint(char32_t codePoint) {
  const auto it =
      std::lower_bound(std::begin(kIconGlyphs), std::end(kIconGlyphs), codePoint,
                       [](const IconGlyph& glyph, char32_t wanted) { return glyph.codePoint < wanted; });
  // The search stops at the first row not below the wanted code point, which need not be a match:
  // 0xE048 lands on the row of 0xE08F and is turned down, while 0xE047 matches and gives 0xE145.
  // The end is tested first because a code point above the last row leaves no row to read.
  if (it == std::end(kIconGlyphs) || it->codePoint != codePoint) return std::nullopt;
  return it->fontCodePoint;
}

QString iconText(char32_t codePoint) {
  const auto fontCodePoint = iconFontCodePoint(codePoint);
  if (!fontCodePoint) return {};
  // The length of 1 is needed because a lone char32_t has no terminating zero.
  return QString::fromUcs4(&*fontCodePoint, 1);
}

QString AppIcons::glyph(int codePoint) const {
  return codePoint < 0 ? QString() : iconText(static_cast<char32_t>(codePoint));
}

// True exactly when glyph() gives a text that is not empty; a negative number is answered before
// the cast to the unsigned type.
bool AppIcons::has(int codePoint) const {
  return codePoint >= 0 && iconFontCodePoint(static_cast<char32_t>(codePoint)).has_value();
}

}  // namespace morvaleq
