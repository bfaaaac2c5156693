// The panel's layout and zoom as the page shows them now.

// layout: {width, height, gauges: [...]} as /api/layout gives it; scale: panel pixels to CSS px.
export const view = { layout: null, scale: 1 };

// The same, for tools and tests driving the page from outside.
globalThis.pageView = view;
