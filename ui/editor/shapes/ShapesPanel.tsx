// The shape-type chooser the rail's Shapes button opens.
import { MenuRadioGroup, MenuRadioItem } from '../../components/Menu';
import { PANEL_SHAPES, SHAPE_LABELS, type ShapeType } from './shapeGeometry';

const ICONS: Readonly<Record<ShapeType, string>> = {
  rect: 'fi-rr-square',
  ellipse: 'fi-rr-circle',
  line: 'fi-rr-minus',
  arrow: 'fi-rr-arrow-right',
  triangle: 'fi-rr-triangle',
  star: 'fi-rr-star',
  diamond: 'fi-rr-diamond',
  pentagon: 'fi-rr-draw-polygon',
  path: 'fi-rr-vector',
};

export function ShapesPanel({ type, onPick }: { type: ShapeType; onPick: (type: ShapeType) => void }) {
  return (
    <MenuRadioGroup value={type}>
      {PANEL_SHAPES.map((shape) => (
        <MenuRadioItem key={shape} value={shape} onSelect={() => onPick(shape)}>
          <i aria-hidden className={`fi ${ICONS[shape]} mr-2`} />
          {SHAPE_LABELS[shape]}
        </MenuRadioItem>
      ))}
    </MenuRadioGroup>
  );
}
