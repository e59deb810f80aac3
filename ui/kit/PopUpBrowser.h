#pragma once

#include "ui/kit/PopUpModal.h"
#include "ui/kit/SpriteButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <optional>

/** A pop-up whose panel holds a vertically scrolling list of named groups, each a header
    followed by selectable rows. Rows carry an id, a text, an optional delete button that
    shows while the mouse is over the row, and select and delete actions.

    Groups are created on demand by name and placed one below the other; placing is
    always deferred to a later message, so that many groups added in one go are placed
    once. Message thread only. */
class PopUpBrowser : public PopUpModal,
                     public juce::ComponentListener
{
public:
    /** Looks shared by every group and row (copied into each). */
    struct Style
    {
        Style();

        int groupHeaderHeight = 50;
        int itemHeight = 30;
        juce::Font itemFont;
        juce::Colour itemTextColour { 0xffa3a6b5 };
        juce::Colour itemHoverColour { 0x33a3a6b5 };
        juce::Colour itemHighlightColour { 0x59a3a6b5 };
        int groupMarginLeft = 12;
        int groupMarginRight = 0;
        juce::String deleteButtonSprite { "trash-button" };
        int deleteButtonOffsetX = 0;
        int deleteButtonOffsetY = 1;
    };

    //==============================================================================
    /** One selectable row. */
    class Item : public juce::Component
    {
    public:
        Item (int id, const juce::String& text, bool withDeleteButton, const Style& style);
        Item (int id, const juce::String& text, bool withDeleteButton);
        ~Item() override;

        /** Called on a press on the row itself (not on its delete button). */
        std::function<void()> onSelect;
        /** Called when the row's delete button is clicked. */
        std::function<void()> onDelete;

        int getId() const noexcept { return id; }
        const juce::String& getItemName() const noexcept { return itemName; }
        bool hasDelete() const noexcept { return hasDeleteButton; }
        SpriteButton* getDeleteButton() const noexcept { return deleteButton.get(); }

        void setHighlighted (bool shouldBeHighlighted);
        bool isHighlighted() const noexcept { return highlighted; }

        /** True between the mouse entering the row (or its delete button) and leaving it. */
        bool isHovered() const noexcept { return hovered; }

        void mouseEnter (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;
        void mouseDown (const juce::MouseEvent& e) override;
        void mouseUp (const juce::MouseEvent& e) override;
        void paint (juce::Graphics& g) override;
        void resized() override;

    private:
        juce::String itemName;
        int id;
        bool hasDeleteButton;
        bool highlighted = false;
        bool hovered = false;
        Style style;
        std::unique_ptr<SpriteButton> deleteButton;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Item)
    };

    //==============================================================================
    /** A header with the group's name (none when the name is empty and the group is not
        collapsible) and the rows below it. */
    class GroupItem : public juce::Component
    {
    public:
        GroupItem (const juce::String& name, bool collapsible, const Style& style);
        ~GroupItem() override;

        /** Takes ownership; the row goes below the last one and the group grows by its height. */
        void addItem (Item* item);

        /** Sets the collapse button's state with a synchronous notification. */
        void setExpanded (bool shouldBeExpanded);
        /** Always true for a group that cannot collapse. */
        bool isExpanded() const;

        void setStyle (const Style& newStyle);

        const juce::String& getGroupName() const noexcept { return groupName; }
        bool isCollapsible() const noexcept { return collapsible; }
        bool hasHeaderBand() const noexcept { return hasHeader; }

        juce::OwnedArray<Item> items;
        SpriteButton collapseButton;

        void resized() override;
        void paint (juce::Graphics& g) override;

    private:
        void updateExpansion();

        juce::String groupName;
        bool collapsible;
        bool hasHeader;
        Style style;
        juce::Font headerFont;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupItem)
    };

    //==============================================================================
    explicit PopUpBrowser (std::optional<Style> style = std::nullopt);
    ~PopUpBrowser() override;

    /** The group with exactly that name, created (and a placement scheduled) when missing. */
    GroupItem& getOrCreateGroup (const juce::String& name);
    GroupItem* findGroup (const juce::String& name) const;
    /** The first row with that id, in group order. */
    Item* findItem (int id) const;

    /** Deletes every group and schedules a placement. */
    void clearGroups();

    /** Highlights the rows with that id and no others. */
    void setHighlightedItem (int id);

    /** Scrolls so that the row is centred vertically (as far as the list allows); does
        nothing for a missing or hidden row. */
    void scrollToItem (int id);

    /** Group name to expanded flag (true for groups that cannot collapse). */
    std::map<juce::String, bool> getGroupExpansion() const;
    /** Every collapsible group: expanded as recorded for its name, collapsed when absent. */
    void setGroupExpansion (const std::map<juce::String, bool>& expansion);

    /** Posts one placement of the groups unless one is already pending. */
    void setGroupItemsNeedPositioning();

    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    int listTop = 0;
    juce::Viewport viewport;
    Style style;
    bool groupsCollapsible = false;
    juce::Component listComponent;
    juce::OwnedArray<GroupItem> groups;

private:
    void positionGroups();

    bool positioning = false;
    bool positioningPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PopUpBrowser)
};
