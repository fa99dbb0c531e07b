#pragma once

class Tmainform;

// Gives every control of the main window a Danish accessible name and description, so that a
// screen reader announces what each one is. Controls with a caption keep it as their name (it
// follows caption changes); the ones without one (fields, slider, list, glyph-only buttons)
// get a fixed name.
void describeControls(Tmainform &form);
