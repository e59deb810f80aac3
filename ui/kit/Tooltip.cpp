/*
 * Shows and hides a picture by fading its alpha as the mouse enters and leaves registered
 * components. One listener serves all targets and records the component under the mouse in
 * hovered. That record lets enablementChanged bring the tooltip back without a new mouse event.
 * Enter, exit and enablement changes all end in fade, which replaces any running animation.
 */
#include "ui/kit/Tooltip.h"

Tooltip::Tooltip() = default;

Tooltip::~Tooltip()
{
    // The animation and the listener registrations refer to this object, so both end here. Targets
    // already deleted read as null and are skipped.
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);

    for (auto& target : targets)
        if (auto* component = target.get())
            component->removeMouseListener (&mouseListener);

    targets.clear();
}

void Tooltip::addTarget (juce::Component* component)
{
    if (component == nullptr)
        return;

    targets.add (component);
    component->addMouseListener (&mouseListener, true);
}

bool Tooltip::canShowFor (juce::Component* component) const
{
    if (! showWhenDisabled && ! isEnabled())
        return false;

    // The component may be a child of a target; isEnabled also counts its parents, so a disabled
    // target blocks its children too.
    if (! showOnDisabledTargets && component != nullptr && ! component->isEnabled())
        return false;

    return true;
}

void Tooltip::MouseListener::mouseEnter (const juce::MouseEvent& e)
{
    tooltip.hovered = e.eventComponent;

    if (tooltip.canShowFor (e.eventComponent))
        tooltip.fade (true);
}

void Tooltip::MouseListener::mouseExit (const juce::MouseEvent& e)
{
    // Cleared only if it is still the component being left, so that a newer hover is not lost.
    if (tooltip.hovered.getComponent() == e.eventComponent)
        tooltip.hovered = nullptr;

    tooltip.fade (false);
}

void Tooltip::enablementChanged()
{
    ImageComponent::enablementChanged();

    if (isEnabled() || showWhenDisabled)
    {
        // The first live, enabled target that the mouse is over (its children counted).
        if (auto* under = hovered.getComponent())
        {
            for (auto& target : targets)
            {
                auto* component = target.get();

                if (component == nullptr || ! (component == under || component->isParentOf (under)))
                    continue;

                if (component->isEnabled())
                {
                    fade (true);
                    return;
                }
            }
        }
    }

    if (isVisible() && getAlpha() > 0.0f)
        fade (false);
}

void Tooltip::fade (bool show)
{
    auto& animator = juce::Desktop::getInstance().getAnimator();
    // Stops the running fade where it is, so the alpha read below is the true starting point.
    animator.cancelAnimation (this, false);

    // A tooltip without a picture has nothing to show.
    if (show && getImageName().isEmpty())
        return;

    if (! isVisible())
    {
        if (! show)
            return;

        setVisible (true);

        // A hidden tooltip must start transparent, or it would appear at its old alpha.
        if (getAlpha() != 0.0f)
            setAlpha (0.0f);
    }

    if (show)
    {
        // The time scales with the alpha still to cover: from 0.25, fading in takes 150 ms and
        // fading out 50 ms.
        const int ms = juce::roundToInt ((1.0f - getAlpha()) * (float) fullFadeMs);

        if (bringToFront)
            toFront (false);

        animator.animateComponent (this, getBounds(), 1.0f, ms, false, 1.0, 1.0);
    }
    else
    {
        const int ms = juce::roundToInt (getAlpha() * (float) fullFadeMs);
        animator.animateComponent (this, getBounds(), 0.0f, ms, false, 1.0, 1.0);
    }
}
