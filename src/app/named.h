#pragma once

#include <QLatin1String>

// A widget or object with its object name set, so that tests find it as a person finds
// it by its label.
template<typename T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}
