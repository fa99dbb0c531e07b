/*
 * A constant table of move buttons with a linear search by number; the pointer returned leads into
 * the table itself.
 */
#include "view/movegrid.h"

// Numbers run clockwise from the top, so moveButtons[0] is number 8; Tmainform::moveClick repeats
// these directions and must agree.
const MoveButton moveButtons[9] = {
    {8, "move-upleft", 59, 3, -1, -1, "Flyt op til venstre"},
    {1, "move-up", 80, 3, 0, -1, "Flyt op"},
    {2, "move-upright", 101, 3, 1, -1, "Flyt op til højre"},
    {7, "move-left", 59, 23, -1, 0, "Flyt til venstre"},
    {9, "move-centre", 80, 23, 0, 0, "Placer billedet igen"},
    {3, "move-right", 101, 23, 1, 0, "Flyt til højre"},
    {6, "move-downleft", 59, 43, -1, 1, "Flyt ned til venstre"},
    {5, "move-down", 80, 43, 0, 1, "Flyt ned"},
    {4, "move-downright", 101, 43, 1, 1, "Flyt ned til højre"},
};

const MoveButton *moveButton(int number)
{
    for (const MoveButton &b : moveButtons)
        if (b.number == number)
            return &b;
    return nullptr;
}
