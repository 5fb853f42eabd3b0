#pragma once

namespace tl {

// A live hold on a source of items (a stream's listener, a watched query, a
// sequence cell's feed); destroying it ends it, also from inside one of its
// own handlers, and no item arrives after that.
class Subscription {
public:
    virtual ~Subscription() = default;
};

} // namespace tl
