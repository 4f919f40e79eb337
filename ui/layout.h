// frmMain as built: every control with its kind, container, caption and place, in tab
// order. Places are in twips (1440 to the inch, 15 to a pixel at 96 dpi) from the
// top-left corner of the container; the window scales them up evenly where the default
// font would not fit.
#pragma once

#include <array>
#include <string_view>

namespace pellorin::ui {

enum class Kind { Frame, Option, TextField, Button, Label };

struct ControlSpec {
  std::string_view name;
  int index;  // within a control array, else -1
  Kind kind;
  std::string_view container;  // "" for the window's client area
  std::string_view caption;
  int left, top, width, height;
};

inline constexpr int kClientWidth = 3570;
inline constexpr int kClientHeight = 2730;
inline constexpr int kTwipsPerPixel = 15;

inline constexpr std::array<ControlSpec, 21> kLayout{{
    {"fraCountIn", -1, Kind::Frame, "", "Display Mode", 120, 120, 2055, 1575},
    {"optCnt", 0, Kind::Option, "fraCountIn", "Days", 120, 240, 1815, 255},
    {"optCnt", 1, Kind::Option, "fraCountIn", "Days, Hrs, Min., Sec.", 120, 480, 1815, 255},
    {"optCnt", 2, Kind::Option, "fraCountIn", "Hours", 120, 720, 1815, 255},
    {"optCnt", 3, Kind::Option, "fraCountIn", "Hours, Min., Sec.", 120, 960, 1815, 255},
    {"optCnt", 4, Kind::Option, "fraCountIn", "Seconds", 120, 1200, 1815, 255},
    {"txtDay", 0, Kind::TextField, "fraUntil", "Text1", 120, 480, 495, 285},
    {"txtDay", 1, Kind::TextField, "fraUntil", "Text2", 720, 480, 495, 285},
    {"txtDay", 2, Kind::TextField, "fraUntil", "Text3", 1320, 480, 615, 285},
    {"txtDay", 3, Kind::TextField, "fraUntil", "Text4", 2160, 480, 495, 285},
    {"txtDay", 4, Kind::TextField, "fraUntil", "Text5", 2760, 480, 495, 285},
    {"cmdMin", -1, Kind::Button, "", "&Minimize", 2280, 240, 1215, 375},
    {"cmdExit", -1, Kind::Button, "", "E&xit", 2280, 720, 1215, 375},
    {"fraUntil", -1, Kind::Frame, "", "Count until", 120, 1800, 3375, 855},
    {"Label1", -1, Kind::Label, "fraUntil", "Day", 120, 240, 375, 255},
    {"Label2", -1, Kind::Label, "fraUntil", "Month", 720, 240, 495, 255},
    {"Label3", -1, Kind::Label, "fraUntil", "Year", 1320, 240, 495, 255},
    {"Label4", -1, Kind::Label, "fraUntil", "Hrs", 2160, 240, 375, 255},
    {"Label5", -1, Kind::Label, "fraUntil", "Min.", 2760, 240, 375, 255},
    {"Label6", -1, Kind::Label, "", "Preview :", 2280, 1200, 855, 255},
    {"txtPreview", -1, Kind::TextField, "", "", 2280, 1440, 1215, 285},
}};

}  // namespace pellorin::ui
