import { describe, expect, it } from 'vitest';
import { defaultToolRecords, switchToolSettings } from './tools';

describe('switchToolSettings', () => {
  it('each tool keeps its own size across switches', () => {
    const records = defaultToolRecords();
    const toPencil = switchToolSettings(records, 'brush', 'pencil', { ...records.brush, brushSize: 120 });
    expect(toPencil.settings).toEqual({ brushSize: 12, opacity: 100, hardness: 100 });
    const back = switchToolSettings(toPencil.records, 'pencil', 'brush', toPencil.settings);
    expect(back.settings.brushSize).toBe(120);
    expect(defaultToolRecords().brush.brushSize).toBe(24);
  });

  it('limits a loaded size to the new tool largest size', () => {
    const records = { ...defaultToolRecords(), pencil: { brushSize: 140, opacity: 50, hardness: 30 } };
    expect(switchToolSettings(records, 'pen', 'pencil', records.pen).settings).toEqual({ brushSize: 50, opacity: 50, hardness: 30 });
  });
});
