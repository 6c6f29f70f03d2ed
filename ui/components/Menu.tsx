import * as RadixMenu from '@radix-ui/react-dropdown-menu';
import type { ComponentPropsWithoutRef, ReactNode } from 'react';

export const Menu = RadixMenu.Root;
export const MenuTrigger = RadixMenu.Trigger;
export const MenuRadioGroup = RadixMenu.RadioGroup;

const itemClass =
  'flex w-full cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm outline-none data-[highlighted]:bg-neutral-100 data-[disabled]:opacity-50';

type ContentProps = ComponentPropsWithoutRef<typeof RadixMenu.Content> & { children: ReactNode };

/** A menu: arrow keys move between items, typing jumps to one, Escape closes it and gives focus back. */
export function MenuContent({ className, children, sideOffset = 8, ...rest }: ContentProps) {
  return (
    <RadixMenu.Portal>
      <RadixMenu.Content
        sideOffset={sideOffset}
        collisionPadding={8}
        className={`z-[4000] w-60 rounded-xl bg-white p-2 text-neutral-900 shadow-xl ring-1 ring-neutral-200 outline-none ${className ?? ''}`}
        {...rest}
      >
        {children}
      </RadixMenu.Content>
    </RadixMenu.Portal>
  );
}

export function MenuItem({ className, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.Item>) {
  return <RadixMenu.Item className={`${itemClass} ${className ?? ''}`} {...rest} />;
}

/** An item that is on or off; the tick shows which. */
export function MenuCheckboxItem({ className, children, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.CheckboxItem>) {
  return (
    <RadixMenu.CheckboxItem className={`${itemClass} ${className ?? ''}`} {...rest}>
      <span className="grid size-4 shrink-0 place-items-center">
        <RadixMenu.ItemIndicator>
          <i className="fi fi-rr-check text-xs text-violet-700" />
        </RadixMenu.ItemIndicator>
      </span>
      {children}
    </RadixMenu.CheckboxItem>
  );
}

/** One choice of a group; the dot shows the chosen one. */
export function MenuRadioItem({ className, children, ...rest }: ComponentPropsWithoutRef<typeof RadixMenu.RadioItem>) {
  return (
    <RadixMenu.RadioItem className={`${itemClass} ${className ?? ''}`} {...rest}>
      <span className="grid size-4 shrink-0 place-items-center">
        <RadixMenu.ItemIndicator>
          <span className="block size-2 rounded-full bg-violet-700" />
        </RadixMenu.ItemIndicator>
      </span>
      {children}
    </RadixMenu.RadioItem>
  );
}

export function MenuLabel({ children }: { children: ReactNode }) {
  return <RadixMenu.Label className="px-2 pb-1 pt-1 text-xs font-medium uppercase text-neutral-600">{children}</RadixMenu.Label>;
}

export function MenuSeparator() {
  return <RadixMenu.Separator className="my-1 h-px bg-neutral-200" />;
}
