// The window tests find a window's controls by their object names.
#pragma once

#include <QObject>
#include <QString>
#include <QWidget>
#include <QtGlobal>

// A control of a window, found by its object name; the test ends when there
// is none.
template <typename T = QWidget>
T* Child(QObject* window, const char* name) {
  T* control = window->findChild<T*>(QString::fromLatin1(name));
  if (!control) qFatal("no control named %s", name);
  return control;
}
