import QtQuick

// The view's keyboard order: Tab and Shift+Tab through every control in the
// order they are shown, the arrow and paging keys from row to row, and the
// list scrolled to keep the focused item in sight.
// The list's item tree keeps neither its rows' order (pooled delegates are
// refilled, the header and footer sit among them) nor the rows it has not
// built yet, so Qt's own tab chain cannot be used: the order here is zone by
// zone (`before`, the list's header, its rows by index, its footer,
// `after`), and within a zone the item tree's, which is how each zone lays
// its controls out. A row is built, by scrolling to it, when it is reached.
QtObject {
    id: order
    required property Item root
    required property ListView list
    property list<Item> before
    property list<Item> after

    function inside(item, ancestor) {
        for (let i = item; i; i = i.parent) {
            if (i === ancestor)
                return true
        }
        return false
    }

    // The visible, enabled controls that take focus by Tab under `item`, in
    // tree order, and `focused` among them wherever it is.
    function stops(item, focused) {
        const out = []
        const walk = it => {
            if (!it || !it.visible)
                return
            if (it === focused || (it.enabled && it.activeFocusOnTab))
                out.push(it)
            for (let i = 0; i < it.children.length; ++i)
                walk(it.children[i])
        }
        walk(item)
        return out
    }

    // Positions: `before` zones, the header, one per row, the footer, `after`.
    function zoneCount() { return before.length + list.count + 2 + after.length }
    function rowOfZone(p) {
        const r = p - before.length - 1
        return r >= 0 && r < list.count ? r : -1
    }
    function zoneItem(p) {
        const b = before.length
        const n = list.count
        if (p < b)
            return before[p]
        if (p === b)
            return list.headerItem
        if (p <= b + n) {
            // Built now if it was not: the list scrolls it into sight.
            if (!list.itemAtIndex(p - b - 1))
                list.positionViewAtIndex(p - b - 1, ListView.Contain)
            return list.itemAtIndex(p - b - 1)
        }
        if (p === b + n + 1)
            return list.footerItem
        return after[p - b - n - 2]
    }
    // The zone holding `item`, or -1.
    function zoneOf(item) {
        for (let i = 0; i < before.length; ++i) {
            if (inside(item, before[i]))
                return i
        }
        for (let i = 0; i < after.length; ++i) {
            if (inside(item, after[i]))
                return before.length + list.count + 2 + i
        }
        let slot = item
        while (slot && slot.parent !== list.contentItem)
            slot = slot.parent
        if (!slot)
            return -1
        if (slot === list.headerItem)
            return before.length
        if (slot === list.footerItem)
            return before.length + list.count + 1
        return slot.index !== undefined && slot.index >= 0 ? before.length + 1 + slot.index : -1
    }

    function focusedItem() {
        const item = root.Window.activeFocusItem
        return item && (item === root || inside(item, root)) ? item : null
    }

    function give(item, forward) {
        const reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason
        item.forceActiveFocus(reason)
        // Moved from the window's key filter (tab_keys.h), outside Qt
        // Quick's own key delivery, the focus arrives on X11 as "other";
        // a control shows its focus ring only for a keyboard reason.
        if (item.focusReason !== undefined)
            item.focusReason = reason
        return true
    }

    // Tab (forward) or Shift+Tab. False when the focus is not the view's (a
    // menu or a popover has it): the key then goes where it would have.
    function moveFocus(forward) {
        const focused = root.Window.activeFocusItem
        if (!focused || (focused !== root && !inside(focused, root)))
            return false
        const total = zoneCount()
        let p = focused === root ? -1 : zoneOf(focused)
        if (p >= 0) {
            const here = stops(zoneItem(p), focused)
            const j = here.indexOf(focused) + (forward ? 1 : -1)
            if (j >= 0 && j < here.length)
                return give(here[j], forward)
        } else if (!forward) {
            p = total
        }
        for (let k = 1; k <= total; ++k) {
            const q = (((p + (forward ? k : -k)) % total) + total) % total
            const next = stops(zoneItem(q), null)
            if (next.length > 0)
                return give(forward ? next[0] : next[next.length - 1], forward)
        }
        return false
    }

    // Rows that the viewport shows, at least in part, less one: a page.
    function pageStep() {
        let shown = 0
        for (let i = 0; i < list.count; ++i) {
            const slot = list.itemAtIndex(i)
            if (slot && slot.visible && slot.y + slot.height > list.contentY && slot.y < list.contentY + list.height)
                ++shown
        }
        return Math.max(1, shown - 1)
    }

    function focusRow(r) {
        list.currentIndex = r
        list.positionViewAtIndex(r, ListView.Contain)
        const slot = list.itemAtIndex(r)
        const first = slot ? stops(slot, null) : []
        return first.length > 0 ? give(first[0], true) : false
    }

    // Up, Down, Page Up, Page Down, Home and End: from the focused row, or
    // into the rows from above or below them. False for other keys and
    // where the key means nothing.
    function stepRows(key) {
        const n = list.count
        const focused = focusedItem()
        // In a text field the keys are the field's own.
        if (n === 0 || !focused || focused.cursorPosition !== undefined)
            return false
        const p = focused === root ? -1 : zoneOf(focused)
        const r = rowOfZone(p)
        const above = r < 0 && p <= before.length
        const below = r < 0 && !above
        switch (key) {
        case Qt.Key_Home:
            return focusRow(0)
        case Qt.Key_End:
            return focusRow(n - 1)
        case Qt.Key_Down:
            return below ? false : focusRow(above ? 0 : Math.min(n - 1, r + 1))
        case Qt.Key_Up:
            return above ? false : focusRow(below ? n - 1 : Math.max(0, r - 1))
        case Qt.Key_PageDown:
            return below ? false : focusRow(above ? 0 : Math.min(n - 1, r + pageStep()))
        case Qt.Key_PageUp:
            return above ? false : focusRow(below ? n - 1 : Math.max(0, r - pageStep()))
        }
        return false
    }

    // Rows just built settle their height a frame or two later and move
    // what follows them; the item just revealed is kept in sight meanwhile.
    property Item followed: null
    property Timer settling: Timer {
        interval: 300
        onTriggered: order.followed = null
    }
    property Connections listMoves: Connections {
        target: order.list
        function onContentHeightChanged() { order.follow() }
        function onOriginYChanged() { order.follow() }
    }
    function follow() {
        if (followed && followed === root.Window.activeFocusItem)
            place(followed)
    }

    // Scrolls the list so that `item`, when it is in the list, is in sight;
    // a row's face brings its whole card when the card fits.
    function reveal(item) {
        followed = item
        settling.restart()
        place(item)
    }

    function place(item) {
        if (!item || !inside(item, list.contentItem))
            return
        const p = zoneOf(item)
        const r = rowOfZone(p)
        if (r >= 0)
            list.currentIndex = r
        let shown = item
        if (r >= 0) {
            const slot = list.itemAtIndex(r)
            if (slot && stops(slot, null)[0] === item && slot.height <= list.height)
                shown = slot
        }
        const margin = 8
        const top = shown.mapToItem(list.contentItem, 0, 0).y - margin
        const bottom = top + shown.height + 2 * margin
        const lowest = Math.max(list.originY, list.originY + list.contentHeight - list.height)
        if (top < list.contentY)
            list.contentY = Math.max(list.originY, top)
        else if (bottom > list.contentY + list.height)
            list.contentY = Math.min(lowest, bottom - list.height)
    }
}
