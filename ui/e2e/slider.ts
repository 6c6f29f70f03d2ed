import type { Locator } from '@playwright/test';

/**
 * Sets a slider by keyboard, the way a user without a pointer would: Home,
 * then Page Up (ten steps) and arrow keys up to the value. The controls are
 * drawn sliders, not range inputs, so `fill` does not apply to them.
 */
export async function setSliderValue(thumb: Locator, value: number, step = 1): Promise<void> {
  const min = Number(await thumb.getAttribute('aria-valuemin'));
  const steps = Math.round((value - min) / step);
  await thumb.focus();
  await thumb.press('Home');
  for (let i = 0; i < Math.floor(steps / 10); i++) await thumb.press('PageUp');
  for (let i = 0; i < steps % 10; i++) await thumb.press('ArrowRight');
}
