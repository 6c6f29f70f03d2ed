import { useEffect, useRef, useState } from 'react';
import { isDesktopHost } from '../services/bridge';
import { LOCAL_ONLY_IN_DESKTOP, type SketchStorage } from '../services/sketches';
import type { EditorLaunch } from './editorLaunch';
import { Modal } from './Modal';
import {
  CANVAS_PRESETS,
  CUSTOM_DEFAULT,
  parseCustomSide,
  readReferencePicture,
  referenceFileProblem,
  sizeAdvice,
  UNREADABLE_IMAGE,
  type CanvasPreset,
} from './newSketch';

interface NewSketchDialogProps {
  onClose: () => void;
  onCreate: (launch: EditorLaunch) => void;
}

type Choice = number | 'custom';

function PresetIcon({ preset }: { preset: CanvasPreset }) {
  if (preset.shape === 'screen') {
    return (
      <span className="flex h-7 w-11 items-center justify-center rounded border-2 border-current text-[9px] font-bold">
        {preset.screenLabel}
      </span>
    );
  }
  const size = { square: 'h-7 w-7', portrait: 'h-8 w-6', landscape: 'h-6 w-8' }[preset.shape];
  return <span className={`${size} rounded-sm border-2 border-current`} />;
}

export function NewSketchDialog({ onClose, onCreate }: NewSketchDialogProps) {
  const [step, setStep] = useState<'size' | 'location'>('size');
  const [choice, setChoice] = useState<Choice>(0);
  const [customWidth, setCustomWidth] = useState(String(CUSTOM_DEFAULT.width));
  const [customHeight, setCustomHeight] = useState(String(CUSTOM_DEFAULT.height));
  const [file, setFile] = useState<File | null>(null);
  const [preview, setPreview] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [preparing, setPreparing] = useState(false);
  const firstTile = useRef<HTMLButtonElement>(null);
  // Sketches on the computer live in the desktop host's folder; a plain browser has none.
  const [onComputer] = useState(isDesktopHost);
  const fileInput = useRef<HTMLInputElement>(null);

  useEffect(() => firstTile.current?.focus(), []);

  useEffect(() => {
    if (!preview) return;
    return () => URL.revokeObjectURL(preview);
  }, [preview]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || preparing) return;
      event.preventDefault();
      if (step === 'location') setStep('size');
      else onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [step, preparing, onClose]);

  const choose = (chosen: File | null) => {
    setFile(chosen);
    setPreview(chosen ? URL.createObjectURL(chosen) : null);
  };

  const chooseFile = (chosen: File | undefined) => {
    setError(null);
    if (!chosen) return;
    const problem = referenceFileProblem(chosen);
    if (problem) {
      choose(null);
      setError(problem);
      return;
    }
    choose(chosen);
  };

  const chosenSize = () => {
    const preset = choice === 'custom' ? null : CANVAS_PRESETS[choice]!;
    return {
      width: preset ? preset.width : parseCustomSide(customWidth, CUSTOM_DEFAULT.width),
      height: preset ? preset.height : parseCustomSide(customHeight, CUSTOM_DEFAULT.height),
    };
  };
  const advice = sizeAdvice(chosenSize().width, chosenSize().height);

  const create = async (storage: SketchStorage) => {
    const { width, height } = chosenSize();
    const launch: EditorLaunch = { width, height, sketchId: null, title: 'Untitled sketch', canvasData: null, storage };
    if (file) {
      setPreparing(true);
      try {
        launch.reference = await readReferencePicture(file);
      } catch {
        setPreparing(false);
        setError(UNREADABLE_IMAGE);
        setStep('size');
        return;
      }
      setPreparing(false);
    }
    onCreate(launch);
  };

  const tileClass = (active: boolean) =>
    `flex flex-col items-center gap-2 rounded-xl border p-3 text-sm ${
      active ? 'border-black bg-neutral-100' : 'border-neutral-200 hover:border-neutral-400'
    }`;

  return (
    <Modal label="New sketch" onBackdrop={preparing ? undefined : onClose} wide ownEscape>
      {step === 'size' ? (
        <>
          <h2 className="text-lg font-semibold">New sketch</h2>
          <p className="mt-1 text-sm text-neutral-600">Choose a canvas size to get started.</p>
          <div className="mt-4 grid grid-cols-2 gap-3 sm:grid-cols-4">
            {CANVAS_PRESETS.map((preset, index) => (
              <button
                key={preset.label}
                ref={index === 0 ? firstTile : undefined}
                type="button"
                aria-pressed={choice === index}
                onClick={() => setChoice(index)}
                className={tileClass(choice === index)}
              >
                <PresetIcon preset={preset} />
                <span className="font-medium">{preset.label}</span>
                <span className="text-xs text-neutral-500">
                  {preset.width} × {preset.height}
                </span>
              </button>
            ))}
            <button
              type="button"
              aria-pressed={choice === 'custom'}
              onClick={() => setChoice('custom')}
              className={tileClass(choice === 'custom')}
            >
              <i aria-hidden="true" className="fi fi-rr-expand text-xl" />
              <span className="font-medium">Custom</span>
              <span className="text-xs text-neutral-500">Any size</span>
            </button>
          </div>
          {choice === 'custom' && (
            <div className="mt-4 flex gap-3">
              <label className="flex flex-1 flex-col gap-1 text-sm">
                Width (px)
                <input
                  type="number"
                  min={1}
                  max={10000}
                  value={customWidth}
                  onChange={(event) => setCustomWidth(event.target.value)}
                  className="rounded-lg border border-neutral-300 px-3 py-2"
                />
              </label>
              <label className="flex flex-1 flex-col gap-1 text-sm">
                Height (px)
                <input
                  type="number"
                  min={1}
                  max={10000}
                  value={customHeight}
                  onChange={(event) => setCustomHeight(event.target.value)}
                  className="rounded-lg border border-neutral-300 px-3 py-2"
                />
              </label>
            </div>
          )}
          {advice && (
            <p role="note" className="mt-3 rounded-lg bg-amber-50 px-3 py-2 text-sm text-amber-900">
              {advice}
            </p>
          )}
          <div className="mt-5 rounded-xl border border-neutral-200 p-4">
            <p className="text-sm font-medium">
              Reference image <span className="font-normal text-neutral-500">(optional)</span>
            </p>
            <p className="mt-1 text-xs text-neutral-500">Upload a photo or sketch to use as a movable canvas reference.</p>
            <div className="mt-3 flex items-center gap-3 text-sm">
              <input
                ref={fileInput}
                type="file"
                accept="image/*"
                className="hidden"
                data-testid="reference-file"
                onChange={(event) => {
                  chooseFile(event.target.files?.[0]);
                  event.target.value = '';
                }}
              />
              <button
                type="button"
                onClick={() => fileInput.current?.click()}
                className="rounded-lg border border-neutral-300 px-3 py-1.5"
              >
                Choose file
              </button>
              <span className="min-w-0 flex-1 truncate text-neutral-600">{file ? file.name : 'No file chosen'}</span>
              {file && (
                <button type="button" onClick={() => choose(null)} className="text-neutral-600 underline">
                  Remove
                </button>
              )}
            </div>
            {preview && <img src={preview} alt="Reference preview" className="mt-3 max-h-32 rounded border" />}
          </div>
          {error && (
            <p role="alert" className="mt-3 text-sm text-red-600">
              {error}
            </p>
          )}
          <div className="mt-6 flex justify-end">
            <button
              type="button"
              onClick={() => setStep('location')}
              className="rounded-lg bg-black px-4 py-2 text-sm font-medium text-white"
            >
              Continue
            </button>
          </div>
        </>
      ) : (
        <>
          <h2 className="text-lg font-semibold">Where should it live?</h2>
          <p className="mt-1 text-sm text-neutral-600">
            You can keep it on your Pennymoth account, or only on this computer.
          </p>
          <div className="mt-4 grid gap-3 sm:grid-cols-2">
            <button
              type="button"
              disabled={preparing}
              onClick={() => void create('account')}
              className="rounded-xl border border-neutral-200 p-4 text-left hover:border-black disabled:opacity-60"
            >
              <i aria-hidden="true" className="fi fi-rr-cloud text-xl" />
              <p className="mt-2 font-medium">Cloud</p>
              <p className="mt-1 text-xs text-neutral-500">
                Saved to your Pennymoth account. Opens on this computer and on the Pennymoth website.
              </p>
            </button>
            {onComputer ? (
              <button
                type="button"
                disabled={preparing}
                onClick={() => void create('computer')}
                className="rounded-xl border border-neutral-200 p-4 text-left hover:border-black disabled:opacity-60"
              >
                <i aria-hidden="true" className="fi fi-rr-computer text-xl" />
                <p className="mt-2 font-medium">Local</p>
                <p className="mt-1 text-xs text-neutral-500">
                  Saved in your local sketches folder. Doesn't use cloud storage, and you can only edit it in this app on
                  this computer.
                </p>
              </button>
            ) : (
              <p className="rounded-xl border border-dashed border-neutral-200 p-4 text-xs text-neutral-500">{LOCAL_ONLY_IN_DESKTOP}</p>
            )}
          </div>
          {preparing && (
            <p role="status" className="mt-3 text-sm text-neutral-500">
              Preparing…
            </p>
          )}
          <div className="mt-6 flex justify-start">
            <button
              type="button"
              disabled={preparing}
              onClick={() => setStep('size')}
              className="rounded-lg px-4 py-2 text-sm hover:bg-neutral-100"
            >
              Back
            </button>
          </div>
        </>
      )}
    </Modal>
  );
}
