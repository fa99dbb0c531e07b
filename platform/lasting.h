#pragma once

// State that threads may still use while the program ends: a decode left running when its window
// closed cannot be stopped, and comes back to it at any time. Made at its first use and never
// destroyed, so that no static destructor takes it from under them.
template <class T>
T &lasting()
{
    static T *made = new T;
    return *made;
}

// The same, made by make() at its first use (each place that calls it has its own).
template <class T, class Make>
T &lasting(Make make)
{
    static T *made = new T(make());
    return *made;
}
