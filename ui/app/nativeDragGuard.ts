// WebKitGTK selects page text while a stroke that began on the canvas runs
// over the panels beside it, although the canvas holds the pointer; the
// next press inside that selection then turns into a native drag that eats
// the stroke's end. Nothing in the app is selected or dragged natively but
// text fields (which keep their selection) and elements made draggable on
// purpose (the layer rows). The style sheet says the same for engines that
// honour it; this catches what slips through.
const EDITABLE = 'input, textarea, [contenteditable]:not([contenteditable="false"])';

function elementOf(target: EventTarget | null): Element | null {
  if (!target || typeof target !== 'object') return null;
  const node = target as Node;
  if (node.nodeType === 1) return node as Element;
  return node.parentElement ?? null;
}

export function installNativeDragGuard(doc: Document): () => void {
  const onSelectStart = (event: Event) => {
    if (!elementOf(event.target)?.closest(EDITABLE)) event.preventDefault();
  };
  const onDragStart = (event: Event) => {
    if (!elementOf(event.target)?.closest('[draggable="true"]')) event.preventDefault();
  };
  doc.addEventListener('selectstart', onSelectStart, true);
  doc.addEventListener('dragstart', onDragStart, true);
  return () => {
    doc.removeEventListener('selectstart', onSelectStart, true);
    doc.removeEventListener('dragstart', onDragStart, true);
  };
}
