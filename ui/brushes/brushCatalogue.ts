// The brush catalogue's tables, named once for the library and the editor's brush list.
import { Catalogue } from '../hub/catalogue';
import { communityBrushFromRow } from './brushRecords';

export const HEARTS = 'community_brush_hearts';
export const DOWNLOADS = 'community_brush_downloads';

export const brushCatalogue = new Catalogue(
  {
    user: 'user_brushes',
    community: 'community_brushes',
    hearts: HEARTS,
    downloads: DOWNLOADS,
    item: 'brush_id',
    link: 'community_brush_id',
    source: 'source_community_brush_id',
    local: 'local_brush_id',
  },
  communityBrushFromRow,
);
