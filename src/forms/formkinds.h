#pragma once

// The control kinds of the window descriptions, in one list that both the
// build-time generator (which only needs the class names, to declare typed
// members) and the loader (which creates the widgets) expand.
//
//   X(kind as written in a description, widget class)
//
// Adding a kind: one line here, its creation in formloader.cpp,
// and the attributes it accepts in formdesc.cpp.
#define PV_FORM_KINDS(X)              \
    X(Window, QWidget)                \
    X(Label, QLabel)                  \
    X(Edit, QLineEdit)                \
    X(Combo, QComboBox)               \
    X(Check, QCheckBox)               \
    X(Radio, QRadioButton)            \
    X(Button, QPushButton)            \
    X(Group, QGroupBox)               \
    X(Panel, pv::VclPanel)            \
    X(Image, pv::VclImage)            \
    X(List, QPlainTextEdit)           \
    X(ListBox, QListWidget)           \
    X(Grid, QTableWidget)             \
    X(Table, QTableView)              \
    X(Tree, QTreeWidget)              \
    X(Progress, QProgressBar)         \
    X(PageControl, QTabWidget)        \
    X(TabSheet, QWidget)              \
    X(ScrollBox, pv::VclScrollBox)    \
    X(StatusBar, pv::VclStatusBar)    \
    X(Chart, QChartView)
