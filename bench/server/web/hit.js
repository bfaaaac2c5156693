// What lies under a point of a gauge, read from the layout's mouse areas by the panel system's
// own rule (host/mouse.cpp, mouse_hit), so that the cursor and tooltip the page shows on hover
// are those the server answers a mouse action with: the first child in list order that holds the
// point gives the cursor and its tooltip (its nearest enclosing parent's with a help id, as the
// layout gives each child); where no child holds it, the innermost parent (the deepest, the last
// of equal depth) gives the tooltip and there is no cursor.
export function areaUnder(areas, x, y) {
  let child = null, parent = null;
  for (const a of areas) {
    if (x < a.x || y < a.y || x >= a.x + a.w || y >= a.y + a.h) continue;
    if (a.child) {
      if (!child) child = a;
    } else if (!parent || a.depth >= parent.depth) {
      parent = a;
    }
  }
  const from = child || parent;
  return {
    cursor: child ? child.cursor : -1,
    help_id: from ? from.help_id : 0,
    help: from && from.help_id ? from.help : '',
  };
}
