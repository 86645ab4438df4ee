#pragma once

#include <QColor>
#include <QMainWindow>
#include <QPalette>
#include <memory>

namespace quarn {

// The blue colour swatch the theme is derived from; shade 500 is the primary colour.
namespace swatch {
inline constexpr QRgb kBlue50 = 0xFFE3F2FD;
inline constexpr QRgb kBlue100 = 0xFFBBDEFB;
inline constexpr QRgb kBlue200 = 0xFF90CAF9;
inline constexpr QRgb kBlue300 = 0xFF64B5F6;
inline constexpr QRgb kBlue400 = 0xFF42A5F5;
inline constexpr QRgb kBlue500 = 0xFF2196F3;
inline constexpr QRgb kBlue600 = 0xFF1E88E5;
inline constexpr QRgb kBlue700 = 0xFF1976D2;
inline constexpr QRgb kBlue800 = 0xFF1565C0;
inline constexpr QRgb kBlue900 = 0xFF0D47A1;
inline constexpr QRgb kPrimary = kBlue500;
}  // namespace swatch

// The application: sets up the look and the locale of the running QApplication and builds the frame
// window around the one screen. It keeps no state.
class MyApp {
  public:
    static constexpr const char* kTitle = "Quarn - velmora adressen import";

    // The one light theme, used whatever the system's light or dark setting is.
    static QPalette lightPalette();

    // Applies style, palette and locale to the application (a QApplication must exist) and returns
    // the frame: a main window titled kTitle whose content is the home screen MyHomePage.
    std::unique_ptr<QMainWindow> build() const;
};

}  // namespace quarn
