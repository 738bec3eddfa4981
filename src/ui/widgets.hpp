#pragma once
#include "views/theme.hpp"
#include "preview/metrics.hpp"

#include <imgui.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmora::ui {

// The page's text sizes; every size is baked in a regular, a strong (bold) and a mono face.
enum class TextSize { body, small, s16, s17, s18, s20, s22 };
enum class Face { regular, strong, mono };

constexpr float kBodySize = 14;
constexpr float kSmallSize = 12;
constexpr float kMonoSize = 13;

ImFont* font(TextSize size, Face face = Face::regular);

// Bakes every face at every size for this many pixels per point; the old atlas is replaced.
// The window's font texture must be made again afterwards.
void build_fonts(float pixels_per_point);

// The dark theme the page is drawn with, its colours from views/theme.hpp; sizes in logical points.
void apply_theme();
ImU32 colour(Rgba rgba);
ImU32 weak_text_colour();

// What the page drew, for the preview's rectangles and for tests. Recording is on only while a
// recorder is set; the window mode never sets one.
struct PageRecorder {
    Metrics metrics;                       // the named rectangles of the preview's JSON
    Metrics widgets;                       // every button, box and row by its label or id
    std::vector<std::string> texts;        // every text drawn, in order
};
void set_recorder(PageRecorder* recorder);
PageRecorder* recorder();
void record_metric(const std::string& name, const ImVec2& min, const ImVec2& max);
void record_widget(const std::string& name);  // the last item's rectangle
void record_text(std::string_view text);

// Texts in the page's sizes and faces; the colour defaults to the theme's text colour.
void text(std::string_view s, TextSize size = TextSize::body, Face face = Face::regular,
          std::optional<Rgba> rgba = std::nullopt);
void strong_text(std::string_view s, std::optional<Rgba> rgba = std::nullopt);
void weak_text(std::string_view s, TextSize size = TextSize::body);
void mono_text(std::string_view s);
// Wrapped at the available width.
void wrapped_text(std::string_view s, TextSize size = TextSize::body, std::optional<Rgba> rgba = std::nullopt);

// A button; disabled buttons are drawn dimmed and never report a click. Its rectangle is
// recorded under its label (without any "##" suffix).
bool button(std::string_view label, bool enabled = true);

// Empty vertical space in logical points, in addition to the usual item spacing.
void space(float points);

}  // namespace kelmora::ui
