#pragma once
// What the application shell is made of: the desktop it talks to, the spreadsheet
// application it checks for, and how an operation window comes into being.

#include <functional>

#include <QStringList>

class QWidget;

namespace korvane::xl {
class ApplicationFactory;
}

namespace korvane::ui {
class Dialogs;
struct WindowContext;
}  // namespace korvane::ui

namespace korvane::app {

// Function number (0 to 7) -> a new operation window, not yet shown; null for other numbers.
using WindowFactory = std::function<QWidget*(int function, const ui::WindowContext& context)>;

struct Shell {
    ui::Dialogs& dialogs;
    xl::ApplicationFactory& excel;
    WindowFactory windows;
    // Workbooks handed over at start ("open with"): the first operation window opened
    // from the chooser starts its file list with them.
    QStringList startFiles = {};
};

}  // namespace korvane::app
