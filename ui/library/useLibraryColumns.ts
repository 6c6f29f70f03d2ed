import { useEffect, useState } from 'react';
import { PrefEvent, readLibraryCols } from '../services/preferences';
import { libraryColumns } from './columns';

export function useLibraryColumns(): number {
  const measure = () => libraryColumns(window.innerWidth, readLibraryCols());
  const [columns, setColumns] = useState(measure);
  useEffect(() => {
    const update = () => setColumns(libraryColumns(window.innerWidth, readLibraryCols()));
    window.addEventListener('resize', update);
    window.addEventListener(PrefEvent.library, update);
    return () => {
      window.removeEventListener('resize', update);
      window.removeEventListener(PrefEvent.library, update);
    };
  }, []);
  return columns;
}
