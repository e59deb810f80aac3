/*
 * Shows a scrolling list of groups of rows inside the pop-up's panel. Rows are stacked by their
 * group as they are added, and the group's height is the sum of what it shows. The browser listens
 * to the panel and to its groups: a change of size in one of them posts a placement, which later
 * stacks the groups and sets the list's height for the viewport. Settings such as the style are
 * copied when a group or row is made, so they have to be set before the groups are created.
 */
#include "ui/kit/PopUpBrowser.h"

#include "processing/AsyncHelpers.h"
#include "ui/kit/FontCache.h"

namespace
{
/** One line of text from x, on a baseline, cut to fit and then ending in an ellipsis. */
void drawCurtailedLine (juce::Graphics& g, const juce::Font& font, const juce::String& text, int x, int baseline, int maxWidth)
{
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font, text, (float) x, (float) baseline, (float) juce::jmax (0, maxWidth), true);
    glyphs.draw (g);
}
} // namespace

PopUpBrowser::Style::Style()
    : itemFont (FontCache::getFont (1, 14.0f))
{
}

//==============================================================================
PopUpBrowser::Item::Item (int itemId, const juce::String& text, bool withDeleteButton, const Style& s)
    : itemName (text), id (itemId), hasDeleteButton (withDeleteButton), style (s)
{
    // The width of 100 is provisional: addItem gives the row its group's width, and resized then
    // moves the delete button to the new right edge.
    setBounds (0, 0, 100, style.itemHeight);

    if (hasDeleteButton)
    {
        deleteButton = std::make_unique<SpriteButton>();
        deleteButton->setSpriteName (style.deleteButtonSprite);
        deleteButton->setTopLeftPosition (style.deleteButtonOffsetX + getWidth() - deleteButton->getWidth(), style.deleteButtonOffsetY);
        // The row listens to its button so that the pointer being over the button still counts as
        // hovering over the row.
        deleteButton->addMouseListener (this, false);
        deleteButton->onClick = [this]
        {
            // The action may rebuild the list and delete this row: run a copy.
            if (auto action = onDelete)
                action();
        };
        // Added hidden; mouseEnter shows it.
        addChildComponent (*deleteButton);
    }
}

PopUpBrowser::Item::Item (int itemId, const juce::String& text, bool withDeleteButton)
    : Item (itemId, text, withDeleteButton, Style())
{
}

PopUpBrowser::Item::~Item()
{
    if (deleteButton != nullptr)
        deleteButton->removeMouseListener (this);
}

void PopUpBrowser::Item::setHighlighted (bool shouldBeHighlighted)
{
    if (highlighted != shouldBeHighlighted)
    {
        highlighted = shouldBeHighlighted;
        repaint();
    }
}

void PopUpBrowser::Item::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;

    if (deleteButton != nullptr)
        deleteButton->setVisible (true);

    repaint();
}

void PopUpBrowser::Item::mouseExit (const juce::MouseEvent&)
{
    // Moving from the row onto its delete button sends the row's exit and then the
    // button's enter, which shows the button again.
    hovered = false;

    if (deleteButton != nullptr)
        deleteButton->setVisible (false);

    repaint();
}

void PopUpBrowser::Item::mouseDown (const juce::MouseEvent& e)
{
    // The select action may rebuild the list and delete this row, so the row is touched afterwards
    // only if this pointer is still set.
    juce::Component::SafePointer<Item> self (this);

    // Presses on the delete button also arrive here through the listener; they have another event
    // component and must not select the row.
    if (e.eventComponent == this)
        if (auto action = onSelect)
            action();

    if (self != nullptr)
        repaint();
}

void PopUpBrowser::Item::mouseUp (const juce::MouseEvent&)
{
    repaint();
}

void PopUpBrowser::Item::paint (juce::Graphics& g)
{
    // A press that began on the row or its button keeps the hover look while held, even after the
    // pointer has left; mouseUp repaints to drop it.
    const bool hover = hovered || isMouseButtonDown (true);

    if (hover || highlighted)
    {
        // The stronger colour needs both hover and highlight; a row with just one of them gets the
        // hover colour.
        g.setColour (hover && highlighted ? style.itemHighlightColour : style.itemHoverColour);
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    }

    g.setColour (style.itemTextColour);
    drawCurtailedLine (g, style.itemFont, itemName, 7, getHeight() - 10, getWidth() - 14);
}

void PopUpBrowser::Item::resized()
{
    if (deleteButton != nullptr)
        deleteButton->setTopLeftPosition (style.deleteButtonOffsetX + getWidth() - deleteButton->getWidth(), style.deleteButtonOffsetY);
}

//==============================================================================
PopUpBrowser::GroupItem::GroupItem (const juce::String& name, bool canCollapse, const Style& s)
    : groupName (name), collapsible (canCollapse), hasHeader (name.isNotEmpty() || canCollapse), style (s),
      headerFont (FontCache::getFont (5, 14.0f))
{
    if (collapsible)
    {
        collapseButton.setSpriteName ("preset-collapse");
        collapseButton.setToggleRows (false);
        collapseButton.setClickingTogglesState (true);
        collapseButton.setToggleState (true, juce::dontSendNotification);
        collapseButton.onStateChange = [this] { updateExpansion(); };
        addAndMakeVisible (collapseButton);
    }

    setBounds (0, 0, 100, hasHeader ? style.groupHeaderHeight : 0);
}

PopUpBrowser::GroupItem::~GroupItem()
{
    // The callback reaches updateExpansion, which walks the rows, so it is cut off before they are
    // deleted.
    collapseButton.onStateChange = nullptr;
    items.clear (true);
}

void PopUpBrowser::GroupItem::addItem (Item* item)
{
    if (item == nullptr)
        return;

    // The group's height doubles as the position of the next row: with a header of 50 and rows of
    // 30, the rows land at 50 and 80 and the group ends at 110. This counts on the group being
    // expanded, as it is when created.
    const int top = getHeight();
    item->setBounds (0, top, getWidth(), item->getHeight());
    addAndMakeVisible (item);
    items.add (item);
    setSize (getWidth(), top + item->getHeight());
}

void PopUpBrowser::GroupItem::setExpanded (bool shouldBeExpanded)
{
    // The synchronous notification runs updateExpansion before this returns, so the new height can
    // be read at once; an unchanged state notifies nobody.
    collapseButton.setToggleState (shouldBeExpanded, juce::sendNotificationSync);
}

bool PopUpBrowser::GroupItem::isExpanded() const
{
    return ! collapsible || collapseButton.getToggleState();
}

void PopUpBrowser::GroupItem::setStyle (const Style& newStyle)
{
    // Affects what the header paints; the rows keep their own copies of the style, and sizes
    // already laid out stay.
    style = newStyle;
    repaint();
}

void PopUpBrowser::GroupItem::updateExpansion()
{
    const bool expanded = isExpanded();

    // Hidden rows keep their bounds, so expanding can read the full height from the last row: a
    // header of 50 with three rows of 30 gives 140, and collapsing gives 50.
    for (auto* item : items)
        item->setVisible (expanded);

    const int headerHeight = hasHeader ? style.groupHeaderHeight : 0;
    int height = headerHeight;

    if (expanded && ! items.isEmpty())
        height = items.getLast()->getBottom();

    // The resize is what tells the browser, as a component listener, to move the groups below.
    if (height != getHeight())
        setSize (getWidth(), height);
}

void PopUpBrowser::GroupItem::resized()
{
    for (auto* item : items)
        item->setBounds (item->getX(), item->getY(), getWidth(), item->getHeight());

    if (collapsible)
    {
        // The whole header band takes the click; the artwork keeps its own size at the right.
        collapseButton.removePadding();
        // Measured after the padding is removed, or the padding of the previous layout would count
        // as artwork.
        const int spriteW = collapseButton.getWidth(), spriteH = collapseButton.getHeight();
        const int x = getWidth() - spriteW - 5, y = 20;
        collapseButton.setTopLeftPosition (x, y);
        const int bandTop = 12, bandBottom = bandTop + juce::jmax (0, getHeight() - 24);
        // In a collapsed group 200 wide and 50 high with a 12 x 12 sprite, x is 183 and the band
        // runs from 12 to 38, so the paddings are 8, 183, 6 and 5.
        collapseButton.setPadding ({ juce::jmax (0, y - bandTop), juce::jmax (0, x), juce::jmax (0, bandBottom - (y + spriteH)), 5 });
    }
}

void PopUpBrowser::GroupItem::paint (juce::Graphics& g)
{
    if (! hasHeader)
        return;

    g.setColour (juce::Colour (0xffffffff));
    drawCurtailedLine (g, headerFont, groupName, 7, juce::jmax (style.groupHeaderHeight, 21) - 19, getWidth() - 14);

    if (getWidth() > 12)
    {
        g.setColour (juce::Colour (0xffa3a6b5));
        g.fillRect (6, style.groupHeaderHeight - 11, getWidth() - 12, 1);
    }
}

//==============================================================================
PopUpBrowser::PopUpBrowser (std::optional<Style> givenStyle)
{
    if (givenStyle.has_value())
        style = *givenStyle;

    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (12);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xffa3a6b5));
    // False leaves ownership here: the list is a member and must not be deleted by the viewport.
    viewport.setViewedComponent (&listComponent, false);
    panel.addAndMakeVisible (viewport);

    panel.addComponentListener (this);
}

PopUpBrowser::~PopUpBrowser()
{
    // The panel belongs to the base class and outlives this part of the object, so listening has
    // to end here. The groups go next, while the list that parents them still exists.
    panel.removeComponentListener (this);
    groups.clear (true);
    viewport.setViewedComponent (nullptr, false);
}

PopUpBrowser::GroupItem& PopUpBrowser::getOrCreateGroup (const juce::String& name)
{
    if (auto* existing = findGroup (name))
        return *existing;

    auto* group = new GroupItem (name, groupsCollapsible, style);
    group->addComponentListener (this);
    // The array owns the group and the list merely parents it; clearGroups invalidates the
    // references handed out here.
    groups.add (group);
    listComponent.addAndMakeVisible (group);
    setGroupItemsNeedPositioning();
    return *group;
}

PopUpBrowser::GroupItem* PopUpBrowser::findGroup (const juce::String& name) const
{
    for (auto* group : groups)
        if (group->getGroupName() == name)
            return group;

    return nullptr;
}

PopUpBrowser::Item* PopUpBrowser::findItem (int id) const
{
    for (auto* group : groups)
        for (auto* item : group->items)
            if (item->getId() == id)
                return item;

    return nullptr;
}

void PopUpBrowser::clearGroups()
{
    groups.clear (true);
    setGroupItemsNeedPositioning();
}

void PopUpBrowser::setHighlightedItem (int id)
{
    // An id that no row has clears the highlight everywhere.
    for (auto* group : groups)
        for (auto* item : group->items)
            item->setHighlighted (item->getId() == id);
}

void PopUpBrowser::scrollToItem (int id)
{
    auto* item = findItem (id);

    if (item == nullptr || ! item->isVisible())
        return;

    // Reads the row's current place, so groups added just now must have been positioned first. A
    // row at 300 and 30 high in a viewport of 200 scrolls to 300 - 85 = 215.
    const int top = listComponent.getLocalPoint (item, juce::Point<int>()).y;
    viewport.setViewPosition (0, top - (viewport.getHeight() - item->getHeight()) / 2);
}

std::map<juce::String, bool> PopUpBrowser::getGroupExpansion() const
{
    std::map<juce::String, bool> expansion;

    for (auto* group : groups)
        expansion[group->getGroupName()] = group->isExpanded();

    return expansion;
}

void PopUpBrowser::setGroupExpansion (const std::map<juce::String, bool>& expansion)
{
    for (auto* group : groups)
    {
        if (! group->isCollapsible())
            continue;

        const auto found = expansion.find (group->getGroupName());
        group->setExpanded (found != expansion.end() && found->second);
    }
}

void PopUpBrowser::setGroupItemsNeedPositioning()
{
    if (positioningPending)
        return;

    // Stays set until positionGroups runs, so further requests before then post nothing.
    positioningPending = true;
    callAsyncSafeComponent (this, [this] { positionGroups(); });
}

void PopUpBrowser::positionGroups()
{
    positioningPending = false;
    // Setting a group's bounds calls componentMovedOrResized synchronously; without this flag a
    // change of width would schedule another pass.
    const juce::ScopedValueSetter<bool> placing (positioning, true);

    int y = listTop;

    for (auto* group : groups)
    {
        // Groups of 140 and 50 with listTop at 0 land at 0 and 140 and make the list 190 high.
        group->setBounds (style.groupMarginLeft, y, listComponent.getWidth() - style.groupMarginRight - style.groupMarginLeft, group->getHeight());
        y += group->getHeight();
    }

    listComponent.setSize (listComponent.getWidth(), y);
}

void PopUpBrowser::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized)
        return;

    if (&component == &panel)
    {
        viewport.setBounds (0, 5, juce::jmax (0, panel.getWidth()), juce::jmax (0, panel.getHeight() - 10));
        // Room for the scroll bar is kept free; the height is left to positionGroups, which knows
        // the groups.
        listComponent.setSize (juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness()), listComponent.getHeight());

        // The groups take the list's new width.
        setGroupItemsNeedPositioning();
    }
    else if (! positioning)
    {
        setGroupItemsNeedPositioning();
    }
}
