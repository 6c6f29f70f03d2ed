import * as RadixPopover from '@radix-ui/react-popover';
import type { ComponentPropsWithoutRef, ReactNode } from 'react';

export const Popover = RadixPopover.Root;
export const PopoverTrigger = RadixPopover.Trigger;
export const PopoverAnchor = RadixPopover.Anchor;
export const PopoverClose = RadixPopover.Close;

export const panelClass = 'z-[4000] rounded-xl bg-white p-3 text-sm text-neutral-900 shadow-xl ring-1 ring-neutral-200';

type ContentProps = ComponentPropsWithoutRef<typeof RadixPopover.Content> & { children: ReactNode };

/** A floating panel beside its trigger: Escape and a press outside close it, focus moves in and back. */
export function PopoverContent({ className, children, sideOffset = 8, ...rest }: ContentProps) {
  return (
    <RadixPopover.Portal>
      <RadixPopover.Content sideOffset={sideOffset} collisionPadding={8} className={`${panelClass} ${className ?? ''}`} {...rest}>
        {children}
      </RadixPopover.Content>
    </RadixPopover.Portal>
  );
}
