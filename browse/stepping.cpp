/*
 * Searches a ring of antal entries for ticked ones, and gathers a step's neighbours from up to
 * three such searches.
 */
#include "browse/stepping.h"

int findTicked(int nummer, int antal, bool forward, const std::function<bool(int)> &ticked)
{
    if (antal <= 0)
        return -1;
    int n = nummer;
    // One full round visits every entry once; stop there instead of looping for ever.
    for (int i = 0; i <= antal; ++i) {
        if (forward) {
            ++n;
            if (n >= antal)
                n = 0;
        } else {
            --n;
            if (n < 0)
                n = antal - 1;
        }
        if (ticked(n))
            return n;
    }
    return -1;
}

QList<int> stepNeighbours(int nummer, int antal, bool forward, const std::function<bool(int)> &ticked)
{
    QList<int> found;
    auto add = [&](int n) {
        if (n >= 0 && !found.contains(n))
            found.append(n);
    };
    const int ahead = findTicked(nummer, antal, forward, ticked);
    add(ahead);
    add(findTicked(nummer, antal, !forward, ticked));
    // Starts from the entry just found. With 2 and 5 ticked of 8 and nummer 2, the searches give
    // 5, 5 and 2, and the list is 5, 2.
    if (ahead >= 0)
        add(findTicked(ahead, antal, forward, ticked));
    return found;
}
