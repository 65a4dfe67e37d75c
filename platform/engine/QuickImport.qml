import QtQuick

// Loaded by the engine as soon as it exists (engine.cpp), so that its loader
// thread imports QtQuick while the host goes on.
QtObject {}
