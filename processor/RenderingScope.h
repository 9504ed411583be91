// Marks the calling thread as the one that renders a processor's block, for
// as long as the scope lives (see Kestrin::isRenderingThread). Whole-program
// replacements made inside the scope work on the program directly.
#pragma once

class Kestrin;

struct RenderingScope
{
    explicit RenderingScope (const Kestrin* processor) noexcept;
    ~RenderingScope();

    RenderingScope (const RenderingScope&) = delete;
    RenderingScope& operator= (const RenderingScope&) = delete;

    const Kestrin* previous;
};
