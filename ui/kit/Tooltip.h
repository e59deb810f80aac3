#pragma once

#include "ui/kit/SpriteComponent.h"

/** A pre-drawn tooltip picture at a fixed place, fading in (200 ms for a full fade)
    while the mouse is over any of its targets or their children, and out when it leaves.
    Hover follows the targets' mouse enter and exit events. Disabled, it shows nothing
    (unless told to show when disabled); disabled targets show nothing (unless told to).
    Like every `ImageComponent` it never takes a click. Message thread. */
class Tooltip : public ImageComponent
{
public:
    static constexpr int fullFadeMs = 200;

    Tooltip();
    ~Tooltip() override;

    /** Watches `component` and all its nested children; null is ignored. */
    void addTarget (juce::Component* component);

    bool showWhenDisabled = false;
    bool showOnDisabledTargets = false;
    bool bringToFront = true;

    /** Fades in (true) or out (false) from the current alpha. */
    void fade (bool show);

    void enablementChanged() override;

    /** Hears the mouse on the targets. */
    class MouseListener : public juce::MouseListener
    {
    public:
        explicit MouseListener (Tooltip& owner) noexcept : tooltip (owner) {}

        void mouseEnter (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;

    private:
        Tooltip& tooltip;
    };

private:
    friend class MouseListener;

    bool canShowFor (juce::Component* component) const;

    MouseListener mouseListener { *this };
    juce::Array<juce::WeakReference<juce::Component>> targets;
    juce::Component::SafePointer<juce::Component> hovered;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tooltip)
};
